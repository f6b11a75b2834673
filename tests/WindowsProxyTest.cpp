// Proxies on Windows: the user's Internet settings as WinHTTP reads them from the registry
// (proxies set by hand with their exceptions, a configuration script), and the *_proxy
// variables when those name none. The settings are written as Windows' own settings dialog
// writes them, into the test's own Wine prefix, and put back afterwards.

#include "FindProxies.h"
#include "GetLinks.h"
#include "support/LoopbackServer.h"
#include "support/ProxySettings.h"
#include "support/RawServer.h"
#include "support/RecordingProxy.h"
#include "support/Text.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using namespace GetLinks;

namespace {

constexpr const wchar_t* ConnectionsKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
constexpr const wchar_t* SettingsValue = L"DefaultConnectionSettings";

// The flags of the settings record.
constexpr std::uint32_t Direct = 1, Manual = 2, Script = 4;

// The Internet settings for one test, as the record Windows keeps them in; the settings that were
// there before come back afterwards.
class InternetSettingsForTest
{
public:
    InternetSettingsForTest()
    {
        RegCreateKeyExW(HKEY_CURRENT_USER, ConnectionsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &key_, nullptr);
        DWORD size = 0;
        if (RegQueryValueExW(key_, SettingsValue, nullptr, nullptr, nullptr, &size) ==
            ERROR_SUCCESS) {
            saved_.emplace(size, '\0');
            RegQueryValueExW(key_, SettingsValue, nullptr, nullptr,
                             reinterpret_cast<BYTE*>(saved_->data()), &size);
        }
    }

    ~InternetSettingsForTest()
    {
        if (saved_)
            Write(*saved_);
        else
            RegDeleteValueW(key_, SettingsValue);
        RegCloseKey(key_);
        ForgetProxyLookups();
    }

    InternetSettingsForTest(const InternetSettingsForTest&) = delete;
    InternetSettingsForTest& operator=(const InternetSettingsForTest&) = delete;

    void Set(std::uint32_t flags, const std::string& proxies, const std::string& exceptions = {},
             const std::string& script = {})
    {
        std::string record;
        auto number = [&](std::uint32_t value) {
            for (int shift = 0; shift < 32; shift += 8)
                record += static_cast<char>((value >> shift) & 0xff);
        };
        auto text = [&](const std::string& value) {
            number(static_cast<std::uint32_t>(value.size()));
            record += value;
        };
        number(0x46); // the record's version
        number(++counter_);
        number(flags);
        text(proxies);
        text(exceptions);
        text(script);
        record.append(32, '\0');
        Write(record);
        ForgetProxyLookups();
    }

private:
    void Write(const std::string& record)
    {
        RegSetValueExW(key_, SettingsValue, 0, REG_BINARY,
                       reinterpret_cast<const BYTE*>(record.data()),
                       static_cast<DWORD>(record.size()));
    }

    HKEY key_ = nullptr;
    std::optional<std::string> saved_;
    std::uint32_t counter_ = 0x100;
};

class WindowsProxies : public testing::Test
{
protected:
    void SetUp() override
    {
        page_.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<title>直连</title>", "text/html; charset=utf-8");
        });
        page_.Start();
        RawServer closed([](RawSocket, const std::atomic<bool>&) {});
        closedPort_ = closed.port();
    }

    std::string Dead() const { return "127.0.0.1:" + std::to_string(closedPort_); }
    std::string Live() { return "127.0.0.1:" + std::to_string(recording_.port()); }

    ProxySettingsForTest environment_; // also clears no_proxy, so 127.0.0.1 is looked up too
    InternetSettingsForTest settings_;
    LoopbackServer page_;
    RecordingProxy recording_;
    int closedPort_ = 0;
};

} // namespace

TEST_F(WindowsProxies, ManualListFallsPastADeadProxy)
{
    settings_.Set(Manual, Dead() + ";" + Live());
    EXPECT_EQ(GetPageTitle(u"http://shop.example/item?id=1"), u"经代理");
    EXPECT_EQ(recording_.RequestLines(),
              std::vector<std::string>{"GET http://shop.example/item?id=1 HTTP/1.1"});
}

TEST_F(WindowsProxies, ManualProxyForAnotherSchemeIsNotUsed)
{
    settings_.Set(Manual, "https=" + Live());
    EXPECT_EQ(GetPageTitle(Address(page_.Url("/"))), u"直连");
    EXPECT_TRUE(recording_.RequestLines().empty());
}

TEST_F(WindowsProxies, ExceptionsGoDirect)
{
    for (const std::string exceptions : {"127.0.0.1", "127.0.*", "<local>;127.0.0.1"}) {
        settings_.Set(Manual, Live(), exceptions);
        EXPECT_EQ(GetPageTitle(Address(page_.Url("/"))), u"直连") << exceptions;
    }
    EXPECT_TRUE(recording_.RequestLines().empty());
}

// A pattern of many stars against a long name that it does not match: tried split by split, it
// would take longer than the program's life.
TEST_F(WindowsProxies, AnExceptionFullOfStarsIsQuick)
{
    std::string pattern;
    for (int i = 0; i < 20; ++i)
        pattern += "*a";
    settings_.Set(Manual, Live(), pattern + "*b.example");
    const std::string host = std::string(60, 'a') + ".example";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(GetPageTitle(Address("http://" + host + "/")), u"经代理");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(recording_.RequestLines(),
              std::vector<std::string>{"GET http://" + host + "/ HTTP/1.1"});
}

TEST_F(WindowsProxies, ConfigurationScriptChoosesTheProxy)
{
    // One proxy only: Wine's WinHTTP keeps only the first of a script's list.
    LoopbackServer script;
    const std::string pac = "function FindProxyForURL(url, host) {\n"
                            "  if (dnsDomainIs(host, '.example')) return 'PROXY " +
                            Live() +
                            "';\n"
                            "  return 'DIRECT';\n"
                            "}\n";
    script.server().Get("/proxy.pac", [pac](const httplib::Request&, httplib::Response& res) {
        res.set_content(pac, "application/x-ns-proxy-autoconfig");
    });
    script.Start();
    settings_.Set(Script, "", "", script.Url("/proxy.pac"));
    EXPECT_EQ(GetPageTitle(u"http://shop.example/"), u"经代理");
    EXPECT_EQ(GetPageTitle(Address(page_.Url("/"))), u"直连");
    EXPECT_EQ(recording_.RequestLines(),
              std::vector<std::string>{"GET http://shop.example/ HTTP/1.1"});
}

TEST_F(WindowsProxies, VariablesServeWhenTheSettingsNameNoProxy)
{
    settings_.Set(Direct, "");
    environment_.Set("http_proxy", "http://" + Live());
    EXPECT_EQ(GetPageTitle(u"http://shop.example/"), u"经代理");
    environment_.Set("no_proxy", "shop.example");
    EXPECT_EQ(GetPageTitle(Address(page_.Url("/"))), u"经代理");
    EXPECT_EQ(recording_.RequestLines().size(), 2u);
    environment_.Set("no_proxy", "127.0.0.1");
    EXPECT_EQ(GetPageTitle(Address(page_.Url("/"))), u"直连");
    EXPECT_EQ(recording_.RequestLines().size(), 2u);
}
