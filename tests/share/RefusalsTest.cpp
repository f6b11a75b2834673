// Links the service will not shorten and requests it will not take: each gets its status and
// reason, no short link, and leaves the store as it was.

#include "RunningService.h"
#include "ShareClient.h"
#include "StoreFile.h"

#include <gtest/gtest.h>

namespace {

constexpr const char* PublicUrl = "https://s.vantrel.example";

class ShareRefusals : public testing::Test
{
protected:
    ShareRefusals() : service({"--public-url", PublicUrl})
    {
        // One link kept, so that "changes nothing" is checked against a store with something in it.
        auto client = service.Client();
        const auto kept = client.Get(ShortenPath("https://item.taobao.com/item.htm?id=1"));
        if (!kept || kept->status != 200)
            throw std::runtime_error("the service keeps no link");
    }

    RunningService service;
};

struct RefusedLink
{
    const char* fault;
    std::string query; // after "/index.php?"
    const char* reason;
};

std::string Url(std::string_view link)
{
    return "c=share&a=index&title=&url=" + FormEncode(link);
}

TEST_F(ShareRefusals, RefusedLinksSayWhyAndKeepNothing)
{
    const std::string ownAddress =
        "http://127.0.0.1:" + std::to_string(service.port()) + "/abcdefg";
    const std::vector<RefusedLink> cases = {
        {"no url parameter", "c=share&a=index&title=", "missing_url"},
        {"two url parameters",
         Url("https://a.taobao.com/") + "&url=" + FormEncode("https://b.taobao.com/"),
         "repeated_url"},
        {"empty url", Url(""), "not_http"},
        {"javascript scheme", Url("javascript:alert(document.cookie)"), "not_http"},
        {"data scheme", Url("data:text/html,<script>alert(1)</script>"), "not_http"},
        {"file scheme", Url("file:///etc/passwd"), "not_http"},
        {"no scheme at all", Url("item.taobao.com/item.htm?id=1"), "not_http"},
        {"10 KB link", Url("https://item.taobao.com/item.htm?q=" + std::string(10 * 1024, 'a')),
         "too_long"},
        {"allowed name inside a longer label", Url("https://eviltaobao.com/"), "host_not_allowed"},
        {"allowed name as the start of another host", Url("https://taobao.com.evil.example/"),
         "host_not_allowed"},
        {"host not allowed", Url("https://example.com/item"), "host_not_allowed"},
        {"IPv4 address", Url("http://140.205.94.189/"), "host_not_allowed"},
        {"IPv6 address", Url("http://[2401:b180::1]/"), "host_not_allowed"},
        {"user name and password", Url("https://user:pass@item.taobao.com/"), "credentials"},
        {"user name only", Url("https://user@item.taobao.com/"), "credentials"},
        {"credentials ahead of an allowed host's name", Url("https://taobao.com@evil.example/"),
         "credentials"},
        {"the public URL's host", Url("https://s.vantrel.example/abcdefg"), "self"},
        {"the listen address", Url(ownAddress), "self"},
        {"port out of range", Url("https://item.taobao.com:99999/"), "unreadable"},
        {"broken IPv6 host", Url("http://[::1/"), "unreadable"},
        {"raw line break inside", Url("https://item.taobao.com/a\r\nLocation: http://evil/"),
         "unreadable"},
        {"raw NUL inside", Url(std::string("https://item.taobao.com/a\0b", 27)), "unreadable"},
        // Read as a browser would read it, an https link; but pasted links hold no tabs.
        {"tab inside the scheme", Url("ht\ttps://item.taobao.com/"), "unreadable"},
    };
    auto client = service.Client();
    const long before = StoreFile(service.database()).Links();
    for (const RefusedLink& refused : cases) {
        SCOPED_TRACE(refused.fault);
        const auto answer = client.Get("/index.php?" + refused.query);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 400);
        EXPECT_NE(answer->body.find(std::string("data-reason=\"") + refused.reason + "\""),
                  std::string::npos)
            << answer->body;
        EXPECT_EQ(answer->body.find("shorturl"), std::string::npos);
    }
    EXPECT_EQ(StoreFile(service.database()).Links(), before);
}

struct OddRequest
{
    const char* fault;
    std::string request;
    int status;
};

TEST_F(ShareRefusals, OddRequestsAreAnsweredAndKeepNothing)
{
    const std::string link = FormEncode("https://item.taobao.com/item.htm?id=2");
    const std::vector<OddRequest> cases = {
        {"dot segments", "GET /../../etc/passwd HTTP/1.1\r\nHost: x\r\n\r\n", 404},
        {"dot segments of a code's length", "GET /../abcd HTTP/1.1\r\nHost: x\r\n\r\n", 404},
        {"code too short", "GET /abcdef HTTP/1.1\r\nHost: x\r\n\r\n", 404},
        {"code too long", "GET /abcdefgh HTTP/1.1\r\nHost: x\r\n\r\n", 404},
        {"character outside the alphabet", "GET /abc_efg HTTP/1.1\r\nHost: x\r\n\r\n", 404},
        {"percent-encoded code", "GET /%61bcdefg HTTP/1.1\r\nHost: x\r\n\r\n", 404},
        {"64 KB header",
         "GET /index.php?url=" + link +
             " HTTP/1.1\r\nHost: x\r\nX-Padding: " + std::string(64 * 1024, 'a') + "\r\n\r\n",
         431},
        {"100 KB request line",
         "GET /index.php?url=" + link + "&pad=" + std::string(100 * 1024, 'a') +
             " HTTP/1.1\r\nHost: x\r\n\r\n",
         414},
        {"POST",
         "POST /index.php?url=" + link + " HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc",
         405},
        {"DELETE", "DELETE /abcdefg HTTP/1.1\r\nHost: x\r\n\r\n", 405},
        {"a body on a GET",
         "GET /index.php?url=" + link + " HTTP/1.1\r\nHost: x\r\nContent-Length: 5000\r\n\r\n" +
             std::string(5000, 'a'),
         413},
        {"chunked body on a GET",
         "GET /index.php?url=" + link +
             " HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
         413},
        {"not HTTP", "HELLO\r\n\r\n", 400},
    };
    const long before = StoreFile(service.database()).Links();
    for (const OddRequest& odd : cases) {
        SCOPED_TRACE(odd.fault);
        const std::string response = RawExchange(service.port(), odd.request);
        EXPECT_EQ(StatusOf(response), odd.status) << response.substr(0, 200);
        if (odd.status == 405) {
            EXPECT_NE(response.find("\r\nAllow: GET, HEAD\r\n"), std::string::npos);
        }
    }
    EXPECT_EQ(StoreFile(service.database()).Links(), before);
    // And the service still answers.
    auto client = service.Client();
    const auto health = client.Get("/healthz");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
}

} // namespace

// With every host allowed, as on a test machine: a page on another port of the same address is
// another server and is shortened; the service's own port, by address or by name, is not.
TEST(ShareSelfLinks, OnlyTheServicesOwnPortIsItself)
{
    RunningService service({"--allow-host", "*"});
    auto client = service.Client();
    const std::string port = std::to_string(service.port());
    const std::string otherPort = std::to_string(service.port() == 65535 ? 1 : service.port() + 1);
    const std::pair<std::string, int> cases[] = {
        {"http://127.0.0.1:" + otherPort + "/item.htm", 200},
        {"http://127.0.0.1:" + port + "/abcdefg", 400},
        {"http://localhost:" + port + "/abcdefg", 400},
    };
    for (const auto& [link, status] : cases) {
        const auto answer = client.Get(ShortenPath(link));
        ASSERT_TRUE(answer) << link;
        EXPECT_EQ(answer->status, status) << link;
    }
}
