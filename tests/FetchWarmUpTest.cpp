// The warm-up a window starts as it opens: the settings' reader is running before the first
// fetch asks, and destroying the warm-up ends a lookup under way at once (its own, or one for a
// pasted link), whatever the settings' script does, leaving no process behind.

#include "GetLinks.h"
#include "support/Children.h"
#include "support/LoopbackServer.h"
#include "support/ProxySettings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

class FetchWarmUpTest : public testing::Test
{
protected:
    void Serve(const std::string& script)
    {
        server_.server().Get("/proxy.pac",
                             [script](const httplib::Request&, httplib::Response& res) {
                                 res.set_content(script, "application/x-ns-proxy-autoconfig");
                             });
        server_.Start();
        settings_.Set("http_proxy", "pac+" + server_.Url("/proxy.pac"));
    }

    LoopbackServer server_;
    ProxySettingsForTest settings_;
};

bool ResolverRunning()
{
    for (const ChildProcess& child : Children())
        if (child.state != 'Z')
            return true;
    return false;
}

TEST_F(FetchWarmUpTest, TheReaderRunsBeforeTheFirstFetch)
{
    Serve("function FindProxyForURL(u, h) { return 'DIRECT'; }");
    ASSERT_FALSE(ResolverRunning());
    GetLinks::FetchWarmUp warmUp(server_.Url("/"));
    const auto deadline = Clock::now() + 10s;
    while (!ResolverRunning() && Clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(ResolverRunning()) << "no resolver was started";
}

TEST_F(FetchWarmUpTest, EndingItEndsALookupUnderWayAtOnce)
{
    Serve("function FindProxyForURL(u, h) { while (true) {} }");
    std::optional<GetLinks::FetchWarmUp> warmUp(std::in_place, server_.Url("/"));
    // Until the script runs: the resolver is up and has asked for it.
    const auto deadline = Clock::now() + 10s;
    while (!ResolverRunning() && Clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(300ms);
    const auto ending = Clock::now();
    warmUp.reset();
    EXPECT_LT(Clock::now() - ending, 500ms);
    for (const ChildProcess& child : Children())
        ADD_FAILURE() << "process " << child.pid << " left behind in state " << child.state;
}

TEST_F(FetchWarmUpTest, EndingItEndsALookupForAPastedLinkAtOnce)
{
    Serve("function FindProxyForURL(u, h) {\n"
          "  if (h == 'pasted.example') while (true) {}\n"
          "  return 'DIRECT';\n"
          "}\n");
    std::optional<GetLinks::FetchWarmUp> warmUp(std::in_place, server_.Url("/"));
    const auto deadline = Clock::now() + 10s;
    while (!ResolverRunning() && Clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    warmUp->readyFor(u"http://pasted.example/item?id=1");
    std::this_thread::sleep_for(300ms);
    // The script is still at it: the lookup has neither ended nor been given up.
    ASSERT_TRUE(ResolverRunning());
    const auto ending = Clock::now();
    warmUp.reset();
    EXPECT_LT(Clock::now() - ending, 500ms);
    for (const ChildProcess& child : Children())
        ADD_FAILURE() << "process " << child.pid << " left behind in state " << child.state;
}

} // namespace
