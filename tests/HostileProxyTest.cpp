// Proxy settings that would hang or swamp a program that ran the lookup itself: configuration
// scripts that loop, allocate, answer too much or nonsense, and script addresses that never
// answer. Each row: the title still comes, fetched direct, within the row's bound; the program's
// memory stays where a plain fetch leaves it; and no process is left behind.

#include "FindProxies.h"
#include "GetLinks.h"
#include "support/Children.h"
#include "support/LoopbackServer.h"
#include "support/PeakMemory.h"
#include "support/ProxySettings.h"
#include "support/RawServer.h"
#include "support/Text.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>

using namespace GetLinks;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

// A failing lookup costs its time limit once; the page itself is served at once.
constexpr auto FailingLookupBound = ProxyLookupTimeout + 1500ms;
constexpr auto QuickBound = 1500ms;
// Growth of the program's peak memory over a plain fetch, allowed for any setting.
constexpr long long MemoryAllowance = 4 << 20;

// Every entry unusable. "PROXY 127.0.0.1:" is garbage where libproxy passes entries on as written
// (0.4); 0.5 reads it as port 80, a proxy (ProxyTest's AProxyWithoutAPortTakesTheSchemesDefault).
constexpr const char* GarbageScript =
    "function FindProxyForURL(u, h) {\n"
#ifdef VANTREL_LIBPROXY_DROPS_EMPTY_PORTS
    "  return 'PROXY ;;; SOCKS5 \\u0001\\n; HTTP x y z; PROXY :9; 42 ' +\n"
#else
    "  return 'PROXY ;;; SOCKS5 \\u0001\\n; HTTP x y z; PROXY 127.0.0.1:; 42 ' +\n"
#endif
    "         String.fromCharCode(0xD800) + '; FTP a:1';\n"
    "}";

struct Setting
{
    const char* name;
    const char* script; // served as the configuration script; empty: no proxy settings
    const char* server; // where the script address points: "origin", "silent" or "dribbling"
    std::chrono::milliseconds bound;
    // The next fetch's: a failed lookup is remembered, so that one does not wait again.
    std::chrono::milliseconds boundAgain = QuickBound;
};

class HostileProxySetting : public testing::TestWithParam<Setting>
{
protected:
    HostileProxySetting()
        : silent_([](RawSocket client, const std::atomic<bool>& stopping) {
              RawServer::ReadRequest(client);
              RawServer::Wait(stopping, 60s);
          }),
          dribbling_([](RawSocket client, const std::atomic<bool>& stopping) {
              RawServer::ReadRequest(client);
              const std::string answer = "HTTP/1.0 200 OK\r\nContent-Type: "
                                         "application/x-ns-proxy-autoconfig\r\n\r\nfunction";
              for (char c : answer) {
                  if (stopping || !RawServer::SendAll(client, std::string(1, c)))
                      return;
                  RawServer::Wait(stopping, 2s);
              }
          })
    {
        const std::string script = GetParam().script;
        auto& routes = origin_.server();
        routes.Get("/proxy.pac", [script](const httplib::Request&, httplib::Response& res) {
            res.set_content(script, "application/x-ns-proxy-autoconfig");
        });
        routes.Get("/page", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<title>直连</title>", "text/html; charset=utf-8");
        });
        origin_.Start();
    }

    std::string ScriptAddress() const
    {
        const std::string server = GetParam().server;
        if (server == "silent")
            return silent_.Url("/proxy.pac");
        if (server == "dribbling")
            return dribbling_.Url("/proxy.pac");
        return origin_.Url("/proxy.pac");
    }

    LoopbackServer origin_;
    RawServer silent_;
    RawServer dribbling_;
    ProxySettingsForTest settings_;
};

} // namespace

TEST_P(HostileProxySetting, TitleComesDirectInTimeWithoutTheProgramGrowing)
{
    const Setting& setting = GetParam();
    const std::u16string page = Address(origin_.Url("/page"));
    // A plain fetch first: what the program holds after one, without proxies.
    ASSERT_EQ(Utf8(GetPageTitle(page)), "直连");
    const long long plainPeak = PeakMemory();

    if (*setting.script)
        settings_.Set("http_proxy", "pac+" + ScriptAddress());
    const auto start = Clock::now();
    EXPECT_EQ(Utf8(GetPageTitle(page)), "直连");
    EXPECT_LT(Clock::now() - start, setting.bound);

    const auto again = Clock::now();
    EXPECT_EQ(Utf8(GetPageTitle(page)), "直连");
    EXPECT_LT(Clock::now() - again, setting.boundAgain);

    EXPECT_LT(PeakMemory() - plainPeak, MemoryAllowance);
    // At most the resolver kept for the next lookup, and nothing unreaped.
    const auto children = Children();
    EXPECT_LE(children.size(), 1u);
    for (const ChildProcess& child : children)
        EXPECT_NE(child.state, 'Z') << "process " << child.pid << " was never reaped";
}

INSTANTIATE_TEST_SUITE_P(
    Settings, HostileProxySetting,
    testing::Values(
        Setting{"NoSettings", "", "origin", QuickBound},
        Setting{"DirectScript", "function FindProxyForURL(u, h) { return 'DIRECT'; }", "origin",
                QuickBound},
        Setting{"LoopingScript", "function FindProxyForURL(u, h) { while (true) {} }", "origin",
                FailingLookupBound},
        Setting{"AllocatingScript",
                "function FindProxyForURL(u, h) {\n"
                "  var keep = [];\n"
                "  for (var i = 0; ; ++i) {\n"
                "    var block = [];\n" // ES5 alone: libproxy 0.5's Duktape has no Array.fill
                "    for (var j = 0; j < 100000; ++j) block.push(i);\n"
                "    keep.push(block);\n"
                "  }\n"
                "}",
                "origin", FailingLookupBound},
        // A dead proxy, then DIRECT, 5,000 times over. Whether the helper reads so long an answer
        // within the lookup's time depends on the machine: either way the page comes direct, and
        // when it did, the next fetch runs the script again.
        Setting{"TenThousandEntries",
                "function FindProxyForURL(u, h) {\n"
                "  var entries = [];\n"
                "  for (var i = 0; i < 5000; ++i) entries.push('PROXY 127.0.0.1:9', 'DIRECT');\n"
                "  return entries.join('; ');\n"
                "}",
                "origin", FailingLookupBound, FailingLookupBound},
        Setting{"ThrowingScript", "function FindProxyForURL(u, h) { throw new Error('no'); }",
                "origin", QuickBound},
        Setting{"GarbageAnswer", GarbageScript, "origin", QuickBound},
        Setting{"NotAString", "function FindProxyForURL(u, h) { return {length: -1}; }", "origin",
                QuickBound},
        Setting{"NotAScript",
                "\x7f"
                "ELF\x01\x01 <html><body>not a script",
                "origin", QuickBound},
        Setting{"ScriptAddressNeverAnswers", "unused", "silent", FailingLookupBound},
        Setting{"ScriptAddressDribbles", "unused", "dribbling", FailingLookupBound}),
    [](const testing::TestParamInfo<Setting>& info) { return info.param.name; });

namespace {

// The most memory any ended and reaped child of this process held, in bytes.
long long ReapedChildrenPeak()
{
    rusage used{};
    return getrusage(RUSAGE_CHILDREN, &used) == 0 ? used.ru_maxrss * 1024LL : -1;
}

} // namespace

// The first lookup of a fresh helper starts the script engine: a script that allocates without
// end there is held to the same bound as on any later lookup, not to the lookup's 3 s.
TEST(HostileProxyHelper, AnAllocatingScriptOnAFreshHelpersFirstLookupStaysBounded)
{
    LoopbackServer origin;
    origin.server().Get("/proxy.pac", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("function FindProxyForURL(u, h) {\n"
                        // ES5 alone, as libproxy 0.5's Duktape has it. Each string is a new
                        // 64 KiB copy: the number makes it new where strings are interned, and
                        // reading its last unit makes JavaScriptCore copy it out of the rope.
                        "  var big = 'x';\n"
                        "  while (big.length < 65536) big = big + big;\n"
                        "  var keep = [];\n"
                        "  for (var i = 0; ; ++i) {\n"
                        "    var s = big + i;\n"
                        "    s.charCodeAt(s.length - 1);\n"
                        "    keep.push(s);\n"
                        "  }\n"
                        "}",
                        "application/x-ns-proxy-autoconfig");
    });
    origin.server().Get("/page", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<title>直连</title>", "text/html; charset=utf-8");
    });
    origin.Start();
    const std::u16string page = Address(origin.Url("/page"));
    ProxySettingsForTest settings;

    // What a helper holds before any script: one that served a lookup, ended and reaped.
    ForgetProxyLookups();
    ASSERT_EQ(Utf8(GetPageTitle(page)), "直连");
    ForgetProxyLookups();
    const long long before = ReapedChildrenPeak();

    settings.Set("http_proxy", "pac+" + origin.Url("/proxy.pac"));
    const auto start = Clock::now();
    EXPECT_EQ(Utf8(GetPageTitle(page)), "直连");
    EXPECT_LT(Clock::now() - start, FailingLookupBound);
    ForgetProxyLookups();
    const long long peak = ReapedChildrenPeak();
    std::printf("helper before the script: %lld MiB, at its peak: %lld MiB\n", before >> 20,
                peak >> 20);
    EXPECT_LE(peak - before, 256LL << 20) << "the helper held " << (peak >> 20) << " MiB";
    // It did run: a script that never allocated would show nothing of the bound.
    EXPECT_GT(peak - before, 128LL << 20) << "the helper held " << (peak >> 20) << " MiB";
    for (const ChildProcess& child : Children())
        EXPECT_NE(child.state, 'Z') << "process " << child.pid << " was never reaped";
}
