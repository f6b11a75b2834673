// Proxies as the desktop's settings give them: here an automatic configuration (PAC) script
// named by http_proxy, as libproxy reads it, with the script and the proxies on 127.0.0.1.

#include "FindProxies.h"
#include "GetLinks.h"
#include "ProxyLookup.h"
#include "support/Environment.h"
#include "support/LoopbackServer.h"
#include "support/ProxySettings.h"
#include "support/RawServer.h"
#include "support/RecordingProxy.h"
#include "support/Text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using namespace GetLinks;

namespace {

class ProxyFromPac : public testing::Test
{
protected:
    void SetUp() override
    {
        int closedPort = 0;
        {
            RawServer closed([](RawSocket, const std::atomic<bool>&) {});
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

namespace {

// A proxy that turns every request away with one fixed answer, and counts them.
class RefusingProxy
{
public:
    explicit RefusingProxy(std::string answer)
        : server_([this, answer = std::move(answer)](RawSocket client, const std::atomic<bool>&) {
              RawServer::ReadRequest(client);
              ++requests_;
              RawServer::SendAll(client, answer);
          })
    {}

    int port() const { return server_.port(); }
    int requests() const { return requests_; }

private:
    std::atomic<int> requests_ = 0;
    RawServer server_;
};

// A configuration script written for each test, with {recording} and {refusing} standing for
// the ports of the proxies here.
class ScriptedProxies : public testing::Test
{
protected:
    void Configure(std::string script, const std::string& refusal)
    {
        refusing_ = std::make_unique<RefusingProxy>(refusal);
        for (const auto& [name, port] : {std::pair{"{recording}", recording_.port()},
                                         std::pair{"{refusing}", refusing_->port()}}) {
            for (std::size_t at; (at = script.find(name)) != std::string::npos;)
                script.replace(at, std::string_view(name).size(), std::to_string(port));
        }
        origin_.server().Get("/proxy.pac",
                             [script](const httplib::Request&, httplib::Response& res) {
                                 res.set_content(script, "application/x-ns-proxy-autoconfig");
                             });
        origin_.Start();
        settings_.Set("http_proxy", "pac+" + origin_.Url("/proxy.pac"));
    }

    RecordingProxy recording_;
    std::unique_ptr<RefusingProxy> refusing_;
    LoopbackServer origin_;
    ProxySettingsForTest settings_;
};

const std::string WantsPassword = "HTTP/1.1 407 Proxy Authentication Required\r\n"
                                  "Proxy-Authenticate: Basic realm=\"office\"\r\n"
                                  "Content-Length: 0\r\n\r\n";
const std::string Forbidden = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n";

} // namespace

TEST_F(ScriptedProxies, ScriptSeesOnlySchemeHostAndPort)
{
    // The recording proxy is chosen only when the script is given nothing more than this.
    Configure("function FindProxyForURL(url, host) {\n"
              "  if (host == 'shop.example' && (url == 'http://shop.example:80/' ||\n"
              "                                 url == 'https://shop.example:8443/'))\n"
              "    return 'PROXY 127.0.0.1:{recording}';\n"
              "  return 'PROXY 127.0.0.1:{refusing}';\n"
              "}\n",
              Forbidden);
    EXPECT_EQ(Utf8(GetPageTitle(u"http://shop.example/item/旗舰?q=连衣裙#top")), "经代理");
    GetPageTitle(u"https://shop.example:8443/private/path?token=abc");
    // A link with a user name or password is refused before anything is looked up.
    EXPECT_EQ(GetPageTitle(u"http://user:secret@shop.example/item"), u"");
    const auto lines = recording_.RequestLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "GET http://shop.example/item/%E6%97%97%E8%88%B0"
                        "?q=%E8%BF%9E%E8%A1%A3%E8%A3%99 HTTP/1.1");
    EXPECT_EQ(lines[1], "CONNECT shop.example:8443 HTTP/1.1");
    EXPECT_EQ(refusing_->requests(), 0);
}

TEST_F(ScriptedProxies, ProxyWantingAPasswordFallsToTheNext)
{
    Configure("function FindProxyForURL(url, host) {\n"
              "  return 'PROXY 127.0.0.1:{refusing}; PROXY 127.0.0.1:{recording}';\n"
              "}\n",
              WantsPassword);
    EXPECT_EQ(Utf8(GetPageTitle(u"http://shop.example/item")), "经代理");
    EXPECT_EQ(refusing_->requests(), 1);
    EXPECT_EQ(recording_.RequestLines(),
              std::vector<std::string>{"GET http://shop.example/item HTTP/1.1"});
}

TEST_F(ScriptedProxies, TunnelRefusedOrWantingAPasswordFallsToTheNext)
{
    RefusingProxy wantsPassword(WantsPassword);
    Configure("function FindProxyForURL(url, host) {\n"
              "  return 'PROXY 127.0.0.1:{refusing}; PROXY 127.0.0.1:" +
                  std::to_string(wantsPassword.port()) +
                  "; PROXY 127.0.0.1:{recording}';\n"
                  "}\n",
              Forbidden);
    GetPageTitle(u"https://shop.example/item");
    EXPECT_EQ(refusing_->requests(), 1);
    EXPECT_EQ(wantsPassword.requests(), 1);
    EXPECT_EQ(recording_.RequestLines(),
              std::vector<std::string>{"CONNECT shop.example:443 HTTP/1.1"});
}

TEST(MakeLookupAddress, KeepsOnlySchemeHostAndPort)
{
    const std::pair<const char*, const char*> cases[] = {
        {"http://shop.example/item?q=1#top", "http://shop.example:80/"},
        {"https://user:secret@shop.example/private", "https://shop.example:443/"},
        {"http://shop.example:8080", "http://shop.example:8080/"},
        {"https://[2001:db8::1]:8443/a?b", "https://[2001:db8::1]:8443/"},
        {"http://shop.xn--fsqu00a.example/", "http://shop.xn--fsqu00a.example:80/"},
        {"not an address", ""},
    };
    for (const auto& [url, looked_up] : cases)
        EXPECT_EQ(MakeLookupAddress(url), looked_up) << url;
}

// The *_proxy variables as people write them: a proxy without a port listens on its scheme's
// default, with or without a user name and password.
TEST(ProxyVariables, AProxyWithoutAPortTakesTheSchemesDefault)
{
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"http://proxy.example", {"http://proxy.example:80"}},
        {"http://user:pw@proxy.example", {"http://user:pw@proxy.example:80"}},
        {"proxy.example:3128", {"http://proxy.example:3128"}},
        {"https://proxy.example", {"https://proxy.example:443"}},
        {"socks5://proxy.example", {"socks5h://proxy.example:1080"}},
        {"socks://proxy.example", {"socks5h://proxy.example:1080", "socks4://proxy.example:1080"}},
        {"http://proxy.example:3128", {"http://proxy.example:3128"}},
#ifdef VANTREL_LIBPROXY_DROPS_EMPTY_PORTS
        // libproxy 0.5 reads an empty port as none, as URIs allow: the scheme's default.
        {"http://proxy.example:", {"http://proxy.example:80"}},
#else
        {"http://proxy.example:", {""}}, // a colon and no port is garbage: direct
#endif
    };
    for (const auto& [variable, proxies] : cases) {
        ProxySettingsForTest settings;
        settings.Set("http_proxy", variable);
        bool failed = true;
        EXPECT_EQ(FindProxies("http://shop.example/item",
                              std::chrono::steady_clock::now() + std::chrono::seconds(3), nullptr,
                              &failed),
                  proxies)
            << variable;
        EXPECT_FALSE(failed) << variable;
    }
}

// A script that cannot be had: the page comes direct, and the report says the proxies could not
// be read, for this fetch and for those that follow while the failure is remembered.
TEST(ProxyVariables, AFailedLookupIsReported)
{
    RawServer silent([](RawSocket client, const std::atomic<bool>& stopping) {
        RawServer::HoldSilently(client, stopping);
    });
    LoopbackServer origin;
    origin.server().Get("/page", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<title>直连</title>", "text/html; charset=utf-8");
    });
    origin.Start();
    ProxySettingsForTest settings;
    settings.Set("http_proxy", "pac+" + silent.Url("/proxy.pac"));
    for (int fetch = 0; fetch < 2; ++fetch) {
        FetchReport report;
        EXPECT_EQ(Utf8(GetPageTitle(Address(origin.Url("/page")), nullptr, &report)), "直连");
        EXPECT_TRUE(report.proxiesUnread) << "fetch " << fetch;
    }
}

// GNOME's own proxy setting, read as in a GNOME session: its settings kept in a key file under a
// temporary home instead of dconf, so no session bus is needed.
TEST(DesktopProxySettings, GnomeManualProxyCarriesTheFetch)
{
    ASSERT_TRUE(
        std::filesystem::exists("/usr/share/glib-2.0/schemas/org.gnome.system.proxy.gschema.xml"))
        << "gsettings-desktop-schemas is not installed";
    RecordingProxy proxy;
    const std::filesystem::path home =
        std::filesystem::path(testing::TempDir()) / ("gnome-" + std::to_string(getpid()));
    std::filesystem::create_directories(home / "glib-2.0" / "settings");
    std::ofstream(home / "glib-2.0" / "settings" / "keyfile")
        << "[system/proxy]\nmode='manual'\n\n[system/proxy/http]\nhost='127.0.0.1'\nport="
        << proxy.port() << "\n";
    ProxySettingsForTest settings;
    const std::pair<const char*, std::string> session[] = {
        {"GSETTINGS_BACKEND", "keyfile"},
        {"XDG_CONFIG_HOME", home.string()},
        {"XDG_CURRENT_DESKTOP", "GNOME"},
        {"DESKTOP_SESSION", "gnome"},
    };
    for (const auto& [name, value] : session)
        setenv(name, value.c_str(), 1);
    ForgetProxyLookups();

    const std::string title = Utf8(GetPageTitle(u"http://shop.example/item?q=1"));
    for (const auto& [name, value] : session)
        unsetenv(name);
    std::filesystem::remove_all(home);
    EXPECT_EQ(title, "经代理");
    EXPECT_EQ(proxy.RequestLines(),
              std::vector<std::string>{"GET http://shop.example/item?q=1 HTTP/1.1"});
}

// Proxies looked up ahead of a fetch (a pasted link) serve the next lookup of the same scheme,
// host and port, once; any other lookup, or forgetting the lookups, lets them go. The settings
// change between the steps, with the resolver restarted to read them, so an old answer shows.
TEST(ReadiedProxies, ServeTheNextLookupOfTheirAddressOnce)
{
    using namespace std::chrono_literals;
    ProxySettingsForTest settings;
    const auto soon = [] { return std::chrono::steady_clock::now() + 10s; };
    auto proxyOnPort = [](int port) {
        const std::string proxy = "http://127.0.0.1:" + std::to_string(port);
        SetEnvironment("http_proxy", proxy);
        RestartProxyLookups(); // reads the new setting, keeps what was readied
        return std::vector<std::string>{proxy};
    };
    const std::string item = "http://shop.example/item?q=1";

    const auto first = proxyOnPort(9001);
    ReadyProxies(item, soon());
    const auto second = proxyOnPort(9002);
    EXPECT_EQ(FindProxies("http://shop.example/other", soon()), first);
    EXPECT_EQ(FindProxies(item, soon()), second);

    ReadyProxies(item, soon());
    const auto third = proxyOnPort(9003);
    EXPECT_EQ(FindProxies("https://shop.example/item", soon()), third) << "another port";
    EXPECT_EQ(FindProxies(item, soon()), third) << "let go by the lookup before";

    ReadyProxies(item, soon());
    settings.Set("http_proxy", "http://127.0.0.1:9004");
    EXPECT_EQ(FindProxies(item, soon()), std::vector<std::string>{"http://127.0.0.1:9004"})
        << "forgotten with the other lookups";
}
