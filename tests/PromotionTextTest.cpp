// What reaches the seller's text from real pages on 127.0.0.1: titles cleaned to one line,
// only usable short links, and why a page could not be had.

#include "GetLinks.h"
#include "support/LoopbackServer.h"
#include "support/ProxySettings.h"
#include "support/RawServer.h"
#include "support/RecordingProxy.h"
#include "support/Text.h"
#ifndef _WIN32
#include "support/TlsServer.h"
#endif

#include <gtest/gtest.h>

#include <string>

using namespace GetLinks;

namespace {

// Serves `body` as a UTF-8 page at every path.
class OnePage
{
public:
    explicit OnePage(std::string body)
    {
        server_.server().Get(".*", [body](const httplib::Request&, httplib::Response& res) {
            res.set_content(body, "text/html; charset=utf-8");
        });
        server_.Start();
    }
    std::u16string Url() const { return Address(server_.Url("/page")); }

private:
    LoopbackServer server_;
};

struct PageCase
{
    const char* name;
    std::string body;
    std::u16string expected;
};

} // namespace

TEST(PromotionText, TitlesComeAsOneCleanLine)
{
    using namespace std::string_literals;
    const PageCase cases[] = {
        {"title on a line of its own", "<title>\n   小满家 连衣裙\n</title>", u"小满家 连衣裙"},
        {"a link smuggled onto a line of its own",
         "<title>小满家&#10;&#10;http://evil.example/</title>", u"小满家 http://evil.example/"},
        {"NUL, right-to-left override and a control", "<title>小满家\0\u202E连衣裙\x01</title>"s,
         u"小满家连衣裙"},
        {"line separator", "<title>小满家\u2028连衣裙</title>", u"小满家 连衣裙"},
        {"home-page prefix still goes once", "<title> 首页-小满家 首页-连衣裙 </title>",
         u"小满家 首页-连衣裙"},
        {"full-width spaces stay", "<title>小满家　连衣裙　旗舰店</title>",
         u"小满家　连衣裙　旗舰店"},
        {"ordinary title", "<title>【小满家】法式碎花连衣裙 2024新款-淘宝网</title>",
         u"【小满家】法式碎花连衣裙 2024新款-淘宝网"},
    };
    for (const PageCase& c : cases) {
        const OnePage page(c.body);
        EXPECT_EQ(Utf8(GetPageTitle(page.Url())), Utf8(c.expected)) << c.name;
    }
}

TEST(PromotionText, OnlyAnAbsoluteWebAddressIsTakenAsTheShortLink)
{
    const std::string longLink = "http://t.cn/" + std::string(2048 - 12, 'a');
    auto element = [](const std::string& value) {
        return "<input type=\"text\" name=\"shorturl\" value=\"" + value + "\"/>";
    };
    const PageCase cases[] = {
        {"a good link", element("https://t.cn/A6xYz9Qk"), u"https://t.cn/A6xYz9Qk"},
        {"javascript", element("javascript:alert(1)"), u""},
        {"javascript, then a link on a second line",
         element("javascript:alert(1)&#10;http://evil.example/"), u""},
        {"data", element("data:text/html,<b>x</b>"), u""},
        {"relative", element("/A6xYz9Qk"), u""},
        {"on two lines", element("http://t.cn/a\nhttp://evil.example/"), u""},
        {"3,000 characters", element("http://t.cn/" + std::string(3000 - 12, 'a')), u""},
        {"2,048 characters", element(longLink), Address(longLink)},
    };
    for (const PageCase& c : cases) {
        const OnePage page(c.body);
        EXPECT_EQ(Utf8(GetShortUrl(page.Url())), Utf8(c.expected)) << c.name;
    }
}

TEST(PromotionText, AReportSaysWhyThereIsNoPage)
{
    LoopbackServer site;
    site.server().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content("<title>页面不存在</title>", "text/html; charset=utf-8");
    });
    site.server().Get("/untitled", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<p>没有标题</p>", "text/html; charset=utf-8");
    });
    site.server().Get("/loop", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("/loop", 302);
    });
    site.Start();
    // A port that was free a moment ago: nothing listens there.
    const int closedPort = RawServer([](RawSocket, const std::atomic<bool>&) {}).port();

    struct Case
    {
        const char* name;
        std::string address;
        FetchFailure failure;
        long status;
    } cases[] = {
        {"not a web address", "ftp://127.0.0.1/", FetchFailure::InvalidAddress, 0},
        {"no scheme", "item.taobao.com/item.htm", FetchFailure::InvalidAddress, 0},
        {"user name before the host",
         "http://taobao.com@127.0.0.1:" + std::to_string(site.port()) + "/untitled",
         FetchFailure::CredentialsInAddress, 0},
        {"nothing listens", "http://127.0.0.1:" + std::to_string(closedPort) + "/",
         FetchFailure::ConnectionFailed, 0},
        {"404", site.Url("/missing"), FetchFailure::HttpError, 404},
        {"redirect loop", site.Url("/loop"), FetchFailure::HttpError, 302},
        {"fetched without a title", site.Url("/untitled"), FetchFailure::None, 200},
    };
    for (const Case& c : cases) {
        FetchReport report;
        report.failure = FetchFailure::Abandoned; // must be overwritten
        const std::u16string title = GetPageTitle(Address(c.address), nullptr, &report);
        EXPECT_EQ(title, u"") << c.name;
        EXPECT_EQ(report.failure, c.failure) << c.name;
        EXPECT_EQ(report.httpStatus, c.status) << c.name;
        EXPECT_FALSE(report.proxiesUnread) << c.name;
        EXPECT_EQ(report.internationalHost, "") << c.name;
    }
}

// A server that takes the request and never answers; the page is dropped after 20 s of silence.
TEST(PromotionText, AStalledPageIsATimeOut)
{
    RawServer silent([](RawSocket client, const std::atomic<bool>& stopping) {
        RawServer::HoldSilently(client, stopping);
    });
    FetchReport report;
    EXPECT_EQ(FetchPage(Address(silent.Url("/")), nullptr, &report), u"");
    EXPECT_EQ(report.failure, FetchFailure::TimedOut);
}

// The host of a link written in another script is fetched in its punycode form, and the report
// names that form, so a look-alike of a known name can be shown for what it is.
TEST(PromotionText, AReportNamesTheHostAskedForANonAsciiName)
{
    RecordingProxy proxy;
    ProxySettingsForTest settings;
    settings.Set("http_proxy", "http://127.0.0.1:" + std::to_string(proxy.port()));
    FetchReport report;
    EXPECT_EQ(Utf8(GetPageTitle(u"http://t\u0430obao.com/item", nullptr, &report)), "经代理");
    EXPECT_EQ(report.failure, FetchFailure::None);
    EXPECT_EQ(report.internationalHost, "xn--tobao-4ve.com");
    ASSERT_EQ(proxy.RequestLines().size(), 1u);
    EXPECT_EQ(proxy.RequestLines()[0], "GET http://xn--tobao-4ve.com/item HTTP/1.1");

    FetchReport ascii;
    EXPECT_EQ(Utf8(GetPageTitle(u"http://taobao.com/item", nullptr, &ascii)), "经代理");
    EXPECT_EQ(ascii.internationalHost, "");
}

#ifndef _WIN32
TEST(PromotionText, ACertificateForAnotherNameIsATlsFailure)
{
    TlsServer server("DNS:other.example");
    server.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<title>别人的证书</title>", "text/html; charset=utf-8");
    });
    server.Start();
    FetchReport report;
    EXPECT_EQ(GetPageTitle(Address(server.Url("/")), nullptr, &report), u"");
    EXPECT_EQ(report.failure, FetchFailure::TlsFailed);
}
#endif
