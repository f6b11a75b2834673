// The short link as the window takes it, from stand-ins of the share service on 127.0.0.1: a busy
// service waited out once, an unavailable one, and links or redirects that lead elsewhere.

#include "FetchRules.h"
#include "GetLinks.h"
#include "support/LoopbackServer.h"
#include "support/Text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>

using namespace GetLinks;

namespace {

// The link goes in as it stands, without escaping, so a link given here must not hold a double
// quote.
std::string Element(const std::string& link)
{
    return "<input type=\"text\" name=\"shorturl\" value=\"" + link + "\"/>";
}

class ShareStandIn
{
public:
    ShareStandIn()
    {
        auto& routes = server_.server();
        // The handler keeps its own copy of the body, since the string passed in is gone by the
        // time a request arrives.
        auto page = [](const std::string& body) {
            return [body](const httplib::Request&, httplib::Response& res) {
                res.set_content(body, "text/html; charset=utf-8");
            };
        };
        // Gives 429 to the first `times` requests and the link to later ones. The count goes up on
        // every request, the answered one included: with times 1, the first request sees 0 and
        // gets 429, the second sees 1 and gets the link, and the count ends at 2. Only the pointer
        // retryAfter is kept, so it must be a string literal or live as long.
        auto busy = [this](const char* retryAfter, int times) {
            return [this, retryAfter, times](const httplib::Request&, httplib::Response& res) {
                if (busyAnswers_++ < times) {
                    res.status = 429;
                    res.set_header("Retry-After", retryAfter);
                    return;
                }
                res.set_content(Element("http://127.0.0.1/busyonce"), "text/html");
            };
        };
        routes.Get("/good", page(Element("http://127.0.0.1/abc1234")));
        routes.Get("/busy-once", busy("1", 1));
        routes.Get("/busy-twice", busy("1", 2));
        routes.Get("/busy-long", busy("30", 1));
        routes.Get("/unavailable",
                   [](const httplib::Request&, httplib::Response& res) { res.status = 503; });
        routes.Get("/other-host", page(Element("https://evil.example/x")));
        // The bytes D0 B0 are U+0430, the Cyrillic letter that looks like a Latin a, so this host
        // differs from s.taobao.com in one character.
        routes.Get("/look-alike", page(Element("https://s.t\xD0\xB0obao.com/x")));
        routes.Get("/short-link-host", page(Element("https://s.taobao.com/x")));
        routes.Get("/short-link-host-plain", page(Element("http://s.taobao.com/x")));
        // Host and scheme are those of /good, so only the user name before the @ can make this
        // link unacceptable.
        routes.Get("/credentials", page(Element("http://seller@127.0.0.1/abc")));
        routes.Get("/same-host-redirect", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("/good", 302);
        });
        // The target address is built when a request comes, by which time elsewhere_ has been
        // started at the end of this constructor.
        routes.Get("/other-host-redirect", [this](const httplib::Request&, httplib::Response& res) {
            res.set_redirect(elsewhere_.Url("/good"), 302);
        });
        server_.Start();
        // This page links to its own host, so the link agrees with the page it stands on and only
        // the redirect leads away from the share site.
        elsewhere_.server().Get("/good", page(Element("http://127.0.0.2/abc1234")));
        elsewhere_.Start();
    }

    std::u16string Url(const std::string& path) const { return Address(server_.Url(path)); }
    int BusyAnswers() const { return busyAnswers_; }

private:
    LoopbackServer server_;
    LoopbackServer elsewhere_{"127.0.0.2"}; // another host, on this machine too
    // Atomic because the server's threads raise it while the test's thread reads it.
    std::atomic<int> busyAnswers_ = 0;
};

} // namespace

// Each case checks the link, the reported status, the number of requests and the time taken.
// Together they tell a single wait of one second from no wait, a longer one or a further try.
TEST(ShareSiteShortUrl, BusyAndUnavailableServices)
{
    using std::chrono::steady_clock;
    struct Case
    {
        const char* name;
        const char* path;
        std::u16string link;
        long status;
        int busyAnswers;
        // The 950 ms floor leaves 50 ms of slack under the one second asked for. A 2000 ms ceiling
        // shows that the 30 seconds were not waited out.
        std::chrono::milliseconds least, most; // how long it may take
    } cases[] = {
        {"429 with Retry-After: 1, then an answer", "/busy-once", u"http://127.0.0.1/busyonce", 200,
         1, std::chrono::milliseconds(950), std::chrono::milliseconds(5000)},
        {"429 twice", "/busy-twice", u"", 429, 2, std::chrono::milliseconds(950),
         std::chrono::milliseconds(5000)},
        {"Retry-After: 30 is not waited for", "/busy-long", u"", 429, 1,
         std::chrono::milliseconds(0), std::chrono::milliseconds(2000)},
        {"503", "/unavailable", u"", 503, 0, std::chrono::milliseconds(0),
         std::chrono::milliseconds(2000)},
    };
    for (const Case& c : cases) {
        const ShareStandIn share;
        FetchReport report;
        const auto start = steady_clock::now();
        EXPECT_EQ(Utf8(GetShareSiteShortUrl(share.Url(c.path), u"", nullptr, &report)),
                  Utf8(c.link))
            << c.name;
        const auto took = steady_clock::now() - start;
        EXPECT_EQ(report.httpStatus, c.status) << c.name;
        // The count holds the successful request too, hence the extra 1 for status 200: /busy-once
        // gives 1 + 1 = 2. For /busy-twice it must stay at 2, since a third request would have got
        // the link.
        EXPECT_EQ(share.BusyAnswers(), c.busyAnswers + (c.status == 200 ? 1 : 0)) << c.name;
        EXPECT_GE(took, c.least) << c.name;
        EXPECT_LE(took, c.most) << c.name;
    }
}

TEST(ShareSiteShortUrl, OnlyALinkFromTheServiceItself)
{
    const ShareStandIn share;
    struct Case
    {
        const char* name;
        const char* path;
        std::u16string shortLinkHost;
        std::u16string link;
    } cases[] = {
        {"the share site's own host", "/good", u"", u"http://127.0.0.1/abc1234"},
        {"another host's link", "/other-host", u"", u""},
        {"another host's link, another short-link host named", "/other-host", u"s.taobao.com", u""},
        {"the short-link host named", "/short-link-host", u"s.taobao.com",
         u"https://s.taobao.com/x"},
        {"the short-link host named in capitals", "/short-link-host", u"S.Taobao.COM",
         u"https://s.taobao.com/x"},
        {"the short-link host not named", "/short-link-host", u"", u""},
        {"a look-alike of the short-link host", "/look-alike", u"s.taobao.com", u""},
        {"a look-alike named as the short-link host", "/look-alike", u"s.t\u0430obao.com", u""},
        {"plain http from a host that is not this machine", "/short-link-host-plain",
         u"s.taobao.com", u""},
        {"a user name in the link", "/credentials", u"", u""},
        {"a redirect on the share site's own host", "/same-host-redirect", u"",
         u"http://127.0.0.1/abc1234"},
        {"a redirect to another host", "/other-host-redirect", u"", u""},
    };
    for (const Case& c : cases) {
        FetchReport report;
        EXPECT_EQ(Utf8(GetShareSiteShortUrl(share.Url(c.path), c.shortLinkHost, nullptr, &report)),
                  Utf8(c.link))
            << c.name;
    }
    // Other callers still get whatever usable link the page holds.
    EXPECT_EQ(Utf8(GetShortUrl(share.Url("/other-host"))), "https://evil.example/x");
    FetchReport followed;
    // The same redirect yielded no link above. Following it here shows that the route works and
    // that the refusal belongs to GetShareSiteShortUrl.
    EXPECT_EQ(Utf8(GetShortUrl(share.Url("/other-host-redirect"), nullptr, &followed)),
              "http://127.0.0.2/abc1234");
}

// Calls the redirect rule directly, without a server. Under ownHostOnly the host must match
// exactly, so a subdomain or a longer name that begins with it is refused. The port may change,
// and http may become https but not the reverse.
TEST(ShareSiteShortUrl, RedirectsOfTheShareRequest)
{
    FetchRules rules;
    rules.ownHostOnly = true;
    const struct
    {
        const char* from;
        const char* to;
        bool allowed;
    } cases[] = {
        {"https://s.example.com/index.php", "https://s.example.com/share", true},
        {"http://s.example.com/index.php", "https://s.example.com/share", true},
        {"https://s.example.com/index.php", "http://s.example.com/share", false},
        {"https://s.example.com/index.php", "https://evil.example/share", false},
        {"https://s.example.com/index.php", "https://s.example.com.evil.example/", false},
        {"https://s.example.com/index.php", "https://x.s.example.com/", false},
        {"https://s.example.com/index.php", "https://s.example.com:8443/share", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RedirectAllowed(c.from, c.to, rules), c.allowed) << c.from << " -> " << c.to;
        // Default rules let every one of these hops through, so each refusal above comes from
        // ownHostOnly.
        EXPECT_TRUE(RedirectAllowed(c.from, c.to, FetchRules())) << "no rules: " << c.to;
    }
}
