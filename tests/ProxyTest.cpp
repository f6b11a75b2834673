// Proxies as the desktop's settings give them: here an automatic configuration (PAC) script
// named by http_proxy, as libproxy reads it, with the script and the proxies on 127.0.0.1.

#include "GetLinks.h"
#include "Proxies.h"
#include "support/LoopbackServer.h"
#include "support/RawServer.h"
#include "support/Text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace GetLinks;

namespace {

// A forward proxy that answers every request itself and remembers the request lines.
class RecordingProxy
{
public:
    RecordingProxy()
        : server_([this](int client, const std::atomic<bool>&) {
              const std::string request = RawServer::ReadRequest(client);
              {
                  std::lock_guard lock(mutex_);
                  lines_.push_back(request.substr(0, request.find("\r\n")));
              }
              const std::string body = "<title>经代理</title>";
              RawServer::SendAll(client, "HTTP/1.1 200 OK\r\nContent-Type: text/html; "
                                         "charset=utf-8\r\nConnection: close\r\nContent-Length: " +
                                             std::to_string(body.size()) + "\r\n\r\n" + body);
          })
    {}

    int port() const { return server_.port(); }

    std::vector<std::string> RequestLines()
    {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
    RawServer server_;
};

class ProxyFromPac : public testing::Test
{
protected:
    void SetUp() override
    {
        int closedPort = 0;
        {
            RawServer closed([](int, const std::atomic<bool>&) {});
            closedPort = closed.port();
        }
        // Hosts under .example go through a proxy that is down, then the recording one;
        // everything else goes direct.
        const std::string pac = "function FindProxyForURL(url, host) {\n"
                                "  if (dnsDomainIs(host, '.example'))\n"
                                "    return 'PROXY 127.0.0.1:" +
                                std::to_string(closedPort) +
                                "; PROXY 127.0.0.1:" + std::to_string(proxy_.port()) +
                                "';\n"
                                "  return 'DIRECT';\n"
                                "}\n";
        auto& routes = origin_.server();
        routes.Get("/proxy.pac", [pac](const httplib::Request&, httplib::Response& res) {
            res.set_content(pac, "application/x-ns-proxy-autoconfig");
        });
        routes.Get("/direct", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<title>直连</title>", "text/html; charset=utf-8");
        });
        routes.Get("/moved", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("http://moved.example/到了", 302);
        });
        origin_.Start();
        setenv("http_proxy", ("pac+" + origin_.Url("/proxy.pac")).c_str(), 1);
        ForgetProxyLookups();
    }

    void TearDown() override
    {
        unsetenv("http_proxy");
        ForgetProxyLookups();
    }

    RecordingProxy proxy_;
    LoopbackServer origin_;
};

} // namespace

TEST_F(ProxyFromPac, InternationalHostReachesTheProxyAsPunycodeAfterADeadOne)
{
    EXPECT_EQ(Utf8(GetPageTitle(u"http://shop.例子.example/item?q=连衣裙")), "经代理");
    const auto lines = proxy_.RequestLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines.front(), "GET http://shop.xn--fsqu00a.example/item"
                             "?q=%E8%BF%9E%E8%A1%A3%E8%A3%99 HTTP/1.1");
}

TEST_F(ProxyFromPac, OtherHostsGoDirect)
{
    EXPECT_EQ(Utf8(GetPageTitle(Address(origin_.Url("/direct")))), "直连");
    EXPECT_TRUE(proxy_.RequestLines().empty());
}

TEST_F(ProxyFromPac, RedirectToAnotherHostTakesThatHostsProxy)
{
    EXPECT_EQ(Utf8(GetPageTitle(Address(origin_.Url("/moved")))), "经代理");
    const auto lines = proxy_.RequestLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines.front(), "GET http://moved.example/%E5%88%B0%E4%BA%86 HTTP/1.1");
}
