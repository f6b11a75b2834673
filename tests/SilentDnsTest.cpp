// Auto-detection (WPAD) on a network whose name server never answers, as on many networks
// without WPAD: the first fetch waits for the lookup's time limit, later ones do not wait at
// all. Runs under tests/with-test-dns, which gives it such a network.

#include "FindProxies.h"
#include "GetLinks.h"
#include "support/LoopbackServer.h"
#include "support/ProxySettings.h"
#include "support/Text.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>

using namespace GetLinks;
using namespace std::chrono_literals;

TEST(SilentDns, FailedAutoDetectionCostsOneWait)
{
    // The name server of this network: takes every question and answers none.
    const int nameServer = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(53);
    ASSERT_EQ(bind(nameServer, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
        << "run under tests/with-test-dns";

    LoopbackServer origin;
    origin.server().Get("/page", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<title>直连</title>", "text/html; charset=utf-8");
    });
    origin.Start();
    ProxySettingsForTest settings;
    settings.Set("http_proxy", "wpad://");
    const std::u16string page = Address(origin.Url("/page"));

    using Clock = std::chrono::steady_clock;
    const auto first = Clock::now();
    EXPECT_EQ(Utf8(GetPageTitle(page)), "直连");
    const auto firstTook = Clock::now() - first;
    EXPECT_GE(firstTook, ProxyLookupTimeout - 100ms) << "the name server answered after all";
    EXPECT_LT(firstTook, ProxyLookupTimeout + 1500ms);
    for (int fetch = 0; fetch < 3; ++fetch) {
        const auto start = Clock::now();
        EXPECT_EQ(Utf8(GetPageTitle(page)), "直连");
        EXPECT_LT(Clock::now() - start, 1s);
    }
    close(nameServer);
}
