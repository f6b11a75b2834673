// Every route of the service and every answer it gives, through the handler in this process on a
// real store: what each request is answered with, byte for byte where the bytes matter. The
// tests that start the service keep to what only a running process shows.

#include "PrometheusText.h"
#include "ServiceInProcess.h"
#include "ShareClient.h"
#include "StoreFile.h"
#include "TempFolder.h"
#include "TestStore.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <thread>

namespace {

namespace http = boost::beast::http;
using Clock = std::chrono::steady_clock;

std::string ItemLink(int id)
{
    return "https://item.taobao.com/item.htm?id=" + std::to_string(id);
}

bool Contains(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

// The hand-written redirect is the answer Beast's serializer writes for the same 302, for each
// version and either way the connection goes, and for HEAD as for GET.
TEST(ShareAnswers, HandWrittenRedirectIsWhatBeastWrites)
{
    for (const std::string& link : {std::string("https://item.taobao.com/item.htm?id=1"),
                                    std::string("http://tb.cn/a%0D%0Ab?q=%E5%A5%BD#x"),
                                    "https://item.taobao.com/?q=" + std::string(4000, 'a')}) {
        for (const unsigned version : {10U, 11U}) {
            for (const bool keepAlive : {true, false}) {
                for (const bool isHeadRequest : {false, true}) {
                    SCOPED_TRACE(link.substr(0, 40) + " HTTP/" + std::to_string(version) +
                                 (keepAlive ? " keep-alive" : " close") +
                                 (isHeadRequest ? " HEAD" : " GET"));
                    Share::Response beast{http::status::found, version};
                    beast.set(http::field::location, link);
                    beast.set(http::field::cache_control, Share::RedirectCacheControl);
                    Share::FinishResponse(beast, keepAlive, isHeadRequest);
                    std::string byHand = "left from the last answer, longer than none";
                    Share::WriteRedirectHead(byHand, {link, version, keepAlive});
                    EXPECT_EQ(byHand, ServiceInProcess::Bytes(beast));
                }
            }
        }
    }
}

class ShareRoutes : public testing::Test
{
protected:
    ShareRoutes()
    {
        code =
            CodeOf(ShortUrlOf(service.Get(ShortenPath(ItemLink(1)))), "https://s.vantrel.example");
        if (code.empty())
            throw std::runtime_error("the service keeps no link");
    }

    long Links() { return StoreFile(folder.path() / "links.db").Links(); }

    TempFolder folder;
    ServiceInProcess service{"sqlite:" + (folder.path() / "links.db").string()};
    std::string code;
};

struct Route
{
    const char* what;
    std::string request; // "{code}" stands for a code the store has
    int status;
    std::vector<std::string> inHead;
    std::vector<std::string> notInHead;
    std::string inBody;
};

std::string WithCode(std::string text, const std::string& code)
{
    for (auto at = text.find("{code}"); at != std::string::npos; at = text.find("{code}"))
        text.replace(at, 6, code);
    return text;
}

TEST_F(ShareRoutes, EachRequestGetsItsAnswer)
{
    const std::string link = FormEncode(ItemLink(2));
    const std::vector<std::string> page = {"\r\nContent-Type: text/html; charset=utf-8\r\n",
                                           "\r\nCache-Control: no-store\r\n"};
    const std::vector<Route> routes = {
        {"health", "GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n", 200, page, {"\r\nConnection:"}, ""},
        {"metrics",
         "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n",
         200,
         {"\r\nContent-Type: text/plain; version=0.0.4; charset=utf-8\r\n",
          "\r\nCache-Control: no-store\r\n"},
         {},
         "# TYPE vantrel_share_requests_total counter"},
        {"a code",
         "GET /{code} HTTP/1.1\r\nHost: x\r\n\r\n",
         302,
         {"\r\nLocation: " + ItemLink(1) + "\r\n", "\r\nCache-Control: private, max-age=90\r\n",
          "\r\nContent-Length: 0\r\n"},
         {"\r\nConnection:"},
         ""},
        {"a code with a query",
         "GET /{code}?from=qq HTTP/1.1\r\nHost: x\r\n\r\n",
         302,
         {"\r\nLocation: " + ItemLink(1) + "\r\n"},
         {},
         ""},
        {"a code by HEAD",
         "HEAD /{code} HTTP/1.1\r\nHost: x\r\n\r\n",
         302,
         {"\r\nLocation: " + ItemLink(1) + "\r\n"},
         {},
         ""},
        {"a code over HTTP/1.0",
         "GET /{code} HTTP/1.0\r\n\r\n",
         302,
         {"HTTP/1.0 302 Found\r\n", "\r\nLocation: " + ItemLink(1) + "\r\n"},
         {"\r\nConnection:"},
         ""},
        {"HTTP/1.0 asking to stay open",
         "GET /{code} HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
         302,
         {"\r\nConnection: keep-alive\r\n"},
         {},
         ""},
        {"HTTP/1.1 asking to close",
         "GET /{code} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
         302,
         {"\r\nConnection: close\r\n"},
         {},
         ""},
        {"a page over HTTP/1.0",
         "GET /healthz HTTP/1.0\r\n\r\n",
         200,
         {"HTTP/1.0 200 OK\r\n"},
         {"\r\nConnection:"},
         ""},
        {"a new link",
         "GET /index.php?c=share&a=index&title=&url=" + link + " HTTP/1.1\r\n\r\n",
         200,
         page,
         {},
         "name=\"shorturl\" value=\"https://s.vantrel.example/"},
        {"a known link by HEAD",
         "HEAD " + ShortenPath(ItemLink(1)) + " HTTP/1.1\r\n\r\n",
         200,
         page,
         {},
         ""},
        {"no url", "GET /index.php HTTP/1.1\r\n\r\n", 400, page, {}, "data-reason=\"missing_url\""},
        {"an empty query",
         "GET /index.php? HTTP/1.1\r\n\r\n",
         400,
         page,
         {},
         "data-reason=\"missing_url\""},
        {"an unknown code",
         "GET /zzzzzzz HTTP/1.1\r\n\r\n",
         404,
         page,
         {"\r\nLocation:"},
         "没有这个短链接"},
        {"another path", "GET /favicon.ico HTTP/1.1\r\n\r\n", 404, page, {}, ""},
        {"the root", "GET / HTTP/1.1\r\n\r\n", 404, page, {}, ""},
        {"dot segments", "GET /../../etc/passwd HTTP/1.1\r\nHost: x\r\n\r\n", 404, {}, {}, ""},
        {"dot segments of a code's length",
         "GET /../abcd HTTP/1.1\r\nHost: x\r\n\r\n",
         404,
         {},
         {},
         ""},
        {"code too short", "GET /abcdef HTTP/1.1\r\nHost: x\r\n\r\n", 404, {}, {}, ""},
        {"code too long", "GET /abcdefgh HTTP/1.1\r\nHost: x\r\n\r\n", 404, {}, {}, ""},
        {"character outside the alphabet",
         "GET /abc_efg HTTP/1.1\r\nHost: x\r\n\r\n",
         404,
         {},
         {},
         ""},
        {"percent-encoded code", "GET /%61bcdefg HTTP/1.1\r\nHost: x\r\n\r\n", 404, {}, {}, ""},
        {"a code and a slash", "GET /{code}/ HTTP/1.1\r\n\r\n", 404, {}, {"\r\nLocation:"}, ""},
        {"a code after two slashes",
         "GET //{code} HTTP/1.1\r\n\r\n",
         404,
         {},
         {"\r\nLocation:"},
         ""},
        {"a code with a fragment",
         "GET /{code}#x HTTP/1.1\r\n\r\n",
         404,
         {},
         {"\r\nLocation:"},
         ""},
        {"a code in the absolute form",
         "GET http://x/{code} HTTP/1.1\r\n\r\n",
         404,
         {},
         {"\r\nLocation:"},
         ""},
        {"the health path with a slash", "GET /healthz/ HTTP/1.1\r\n\r\n", 404, {}, {}, ""},
        {"the creation path in capitals",
         "GET /INDEX.PHP?url=" + link + " HTTP/1.1\r\n\r\n",
         404,
         {},
         {},
         ""},
        {"POST",
         "POST /index.php?url=" + link + " HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc",
         405,
         {"\r\nAllow: GET, HEAD\r\n", "\r\nConnection: close\r\n"},
         {},
         ""},
        {"DELETE",
         "DELETE /{code} HTTP/1.1\r\nHost: x\r\n\r\n",
         405,
         {"\r\nAllow: GET, HEAD\r\n"},
         {"\r\nConnection:"},
         ""},
        {"OPTIONS *",
         "OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n",
         405,
         {"\r\nAllow: GET, HEAD\r\n"},
         {},
         ""},
        {"a body on a GET",
         "GET /index.php?url=" + link + " HTTP/1.1\r\nHost: x\r\nContent-Length: 5000\r\n\r\n",
         413,
         {"\r\nConnection: close\r\n"},
         {},
         ""},
        {"a body on a HEAD",
         "HEAD /healthz HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n",
         413,
         {"\r\nConnection: close\r\n"},
         {},
         ""},
        {"chunked body on a GET",
         "GET /index.php?url=" + link +
             " HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
         413,
         {"\r\nConnection: close\r\n"},
         {},
         ""},
    };
    for (const Route& route : routes) {
        SCOPED_TRACE(route.what);
        const std::string response = service.Exchange(WithCode(route.request, code));
        ASSERT_EQ(StatusOf(response), route.status) << response.substr(0, 300);
        const std::string_view head = HeadOf(response);
        for (const std::string& field : route.inHead)
            EXPECT_TRUE(Contains(head, WithCode(field, code))) << field << " in\n" << head;
        for (const std::string& field : route.notInHead)
            EXPECT_FALSE(Contains(head, field)) << field << " in\n" << head;
        for (const char* common :
             {"\r\nServer: vantrel-share\r\n", "\r\nX-Content-Type-Options: nosniff\r\n"})
            EXPECT_TRUE(Contains(head, common)) << common << " in\n" << head;
        EXPECT_TRUE(Contains(BodyOf(response), route.inBody)) << BodyOf(response);
        if (route.request.starts_with("HEAD "))
            EXPECT_TRUE(response.ends_with("\r\n\r\n")) << response;
        else
            EXPECT_TRUE(IsWholeResponse(response));
    }
    EXPECT_EQ(Links(), 2) << "the first link and the one new link";
}

// HEAD is answered as GET is, head for head, without the body.
TEST_F(ShareRoutes, HeadIsGetWithoutTheBody)
{
    for (const std::string& target : std::vector<std::string>{
             "/healthz", "/" + code, "/zzzzzzz", "/favicon.ico", ShortenPath("javascript:alert(1)"),
             ShortenPath(ItemLink(1)), std::string("/metrics")}) {
        SCOPED_TRACE(target);
        const std::string got = service.Exchange("GET " + target + " HTTP/1.1\r\n\r\n");
        const std::string headed = service.Exchange("HEAD " + target + " HTTP/1.1\r\n\r\n");
        EXPECT_TRUE(headed.ends_with("\r\n\r\n")) << headed;
        if (target == "/metrics") {
            // The counters move between the two; the length of the text may too.
            EXPECT_EQ(StatusOf(headed), 200);
            EXPECT_TRUE(
                Contains(headed, "\r\nContent-Type: text/plain; version=0.0.4; charset=utf-8\r\n"));
            continue;
        }
        EXPECT_EQ(headed, std::string(HeadOf(got)) + "\r\n");
    }
}

// A connection that is stopping says so in each answer it still gives.
TEST_F(ShareRoutes, AnAnswerWhileStoppingClosesTheConnection)
{
    for (const std::string& target :
         std::vector<std::string>{"/healthz", "/" + code, ShortenPath(ItemLink(3))}) {
        const std::string response =
            service.Exchange("GET " + target + " HTTP/1.1\r\n\r\n", "127.0.0.1", false);
        EXPECT_TRUE(Contains(HeadOf(response), "\r\nConnection: close\r\n")) << response;
    }
}

// A head the connection could not read is answered with its status, and closes.
TEST_F(ShareRoutes, AnUnreadableHeadGetsItsStatusAndCloses)
{
    for (const unsigned status : {400U, 414U, 431U}) {
        const std::string response =
            ServiceInProcess::Bytes(service.handler().unreadable(status, Clock::now()));
        EXPECT_EQ(StatusOf(response), static_cast<int>(status));
        EXPECT_TRUE(Contains(HeadOf(response), "\r\nConnection: close\r\n")) << response;
        EXPECT_TRUE(IsWholeResponse(response));
    }
}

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

TEST_F(ShareRoutes, RefusedLinksSayWhyAndKeepNothing)
{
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
        {"the listen address", Url("http://127.0.0.1:8080/abcdefg"), "self"},
        {"port out of range", Url("https://item.taobao.com:99999/"), "unreadable"},
        {"broken IPv6 host", Url("http://[::1/"), "unreadable"},
        {"raw line break inside", Url("https://item.taobao.com/a\r\nLocation: http://evil/"),
         "unreadable"},
        {"raw NUL inside", Url(std::string("https://item.taobao.com/a\0b", 27)), "unreadable"},
        // Read as a browser would read it, an https link; but pasted links hold no tabs.
        {"tab inside the scheme", Url("ht\ttps://item.taobao.com/"), "unreadable"},
    };
    const long before = Links();
    for (const RefusedLink& refused : cases) {
        SCOPED_TRACE(refused.fault);
        const std::string answer = service.Get("/index.php?" + refused.query);
        EXPECT_EQ(StatusOf(answer), 400);
        const std::string body = BodyOf(answer);
        EXPECT_TRUE(Contains(body, std::string("data-reason=\"") + refused.reason + "\"")) << body;
        EXPECT_FALSE(Contains(body, "shorturl"));
    }
    EXPECT_EQ(Links(), before);
}

class ShareHandlerLinks : public testing::TestWithParam<StoreKind>
{
protected:
    // The code of a new short link for `link`; empty when the answer has none.
    std::string Create(const std::string& link)
    {
        const std::string answer = service.Get(ShortenPath(link));
        EXPECT_EQ(StatusOf(answer), 200) << answer.substr(0, 300);
        return CodeOf(ShortUrlOf(BodyOf(answer)), "https://s.vantrel.example");
    }

    TestStore store{GetParam()};
    ServiceInProcess service{store.address()};
};

INSTANTIATE_TEST_SUITE_P(, ShareHandlerLinks,
                         testing::Values(StoreKind::Sqlite, StoreKind::Postgres), StoreKindName);

TEST_P(ShareHandlerLinks, ShortLinkLeadsToTheLinkAsSerialised)
{
    const std::string link = "https://item.taobao.com/item.htm?id=520&title=好 物";
    const std::string serialised =
        "https://item.taobao.com/item.htm?id=520&title=%E5%A5%BD%20%E7%89%A9";
    const std::string created = service.Get(ShortenPath(link));
    EXPECT_EQ(StatusOf(created), 200);
    EXPECT_TRUE(Contains(HeadOf(created), "\r\nContent-Type: text/html; charset=utf-8\r\n"));
    const std::string code = CodeOf(ShortUrlOf(BodyOf(created)), "https://s.vantrel.example");
    ASSERT_FALSE(code.empty()) << created;

    for (const char* method : {"GET", "HEAD"}) {
        SCOPED_TRACE(method);
        const std::string response =
            service.Exchange(std::string(method) + " /" + code + " HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_EQ(StatusOf(response), 302);
        EXPECT_TRUE(Contains(response, "\r\nLocation: " + serialised + "\r\n")) << response;
        EXPECT_TRUE(Contains(response, "\r\nCache-Control: private, max-age=90\r\n"));
    }

    // The same link, as typed again or written otherwise, keeps its code; another gets its own,
    // and so does the same page at another fragment, which picks what the page shows.
    for (const std::string& same :
         {link, std::string("HTTPS://Item.TaoBao.com:443/item.htm?id=520&title=好 物"),
          std::string("  https://item.taobao.com/./item.htm?id=520&title=好 物 ")})
        EXPECT_EQ(Create(same), code) << same;
    const std::string otherCode = Create("https://shop.tmall.com/");
    EXPECT_FALSE(otherCode.empty());
    EXPECT_NE(otherCode, code);
    const std::string fragmentCode = Create(link + "#reviews");
    EXPECT_FALSE(fragmentCode.empty());
    EXPECT_NE(fragmentCode, code);
    EXPECT_EQ(store.Links(), 3);
}

TEST_P(ShareHandlerLinks, UnknownCodeIsNotFound)
{
    std::string code = Create("https://tb.cn/x");
    ASSERT_FALSE(code.empty());
    // One character changed: a code of the right form that no link has.
    code[0] = code[0] == 'a' ? 'b' : 'a';
    const std::string missing = service.Get("/" + code);
    EXPECT_EQ(StatusOf(missing), 404);
    EXPECT_FALSE(Contains(HeadOf(missing), "\r\nLocation:"));
    EXPECT_TRUE(Contains(BodyOf(missing), "没有这个短链接"));
}

// Percent-encoded line breaks and NULs stay encoded all the way into the Location header; the raw
// bytes of the answer have no control but the line ends.
TEST_P(ShareHandlerLinks, EncodedControlsNeverReachAHeaderRaw)
{
    for (const std::string link : {"https://item.taobao.com/a%0D%0ASet-Cookie:%20x=1",
                                   "https://item.taobao.com/?q=%0d%0aLocation:%20/evil/%00",
                                   "https://item.taobao.com/%0A%0A%3Cscript%3E"}) {
        SCOPED_TRACE(link);
        const std::string code = Create(link);
        ASSERT_FALSE(code.empty());
        const std::string response = service.Get("/" + code);
        ASSERT_EQ(StatusOf(response), 302) << response;
        const std::string head(HeadOf(response));
        EXPECT_TRUE(Contains(head, "\r\nLocation: " + link + "\r\n")) << head;
        for (const char c : std::regex_replace(head, std::regex("\r\n"), "")) {
            const auto byte = static_cast<unsigned char>(c);
            EXPECT_TRUE(byte >= 0x20 && byte < 0x7F) << "byte " << int(byte) << " in " << head;
        }
    }
}

// A link changed in the store behind the service's back is not trusted into a header either.
TEST_P(ShareHandlerLinks, ALinkChangedInTheStoreNeverSplitsTheHead)
{
    const std::string code = Create(ItemLink(3));
    ASSERT_FALSE(code.empty());
    store.Value(store.kind() == StoreKind::Sqlite
                    ? "UPDATE links SET link = 'https://item.taobao.com/' || char(13, 10) || "
                      "'Set-Cookie: session=forged' WHERE code = ?1"
                    : "UPDATE links SET link = 'https://item.taobao.com/' || chr(13) || chr(10) "
                      "|| 'Set-Cookie: session=forged' WHERE code = $1",
                code);
    const std::string response = service.Get("/" + code);
    EXPECT_EQ(StatusOf(response), 503) << response;
    EXPECT_FALSE(Contains(response, "Set-Cookie")) << response;
    EXPECT_EQ(
        PrometheusText(BodyOf(service.Get("/metrics"))).Value("vantrel_share_store_errors_total"),
        1);
}

void RemoveStore(const std::filesystem::path& database)
{
    for (const char* suffix : {"", "-wal", "-shm"})
        std::filesystem::remove(database.string() + suffix);
}

struct StoreFault
{
    const char* fault;
    std::function<void(const std::filesystem::path& database)> cause;
    const char* firstAsked; // "health", "lookup" or "creation"
};

// Whatever fails in the store, each request that needs it is answered 503 at once and counted;
// /healthz says 503 once the store cannot be opened.
TEST(ShareStoreFaults, EachRequestNeedingTheStoreIsAnswered503)
{
    const auto replace = [](const std::filesystem::path& database) {
        RemoveStore(database);
        std::ofstream(database) << std::string(8192, 'x');
    };
    const auto dropLinks = [](const std::filesystem::path& database) {
        StoreFile(database).Value("DROP TABLE links");
    };
    const std::vector<StoreFault> cases = {
        {"database file removed", RemoveStore, "health"},
        {"database file replaced by another file", replace, "health"},
        {"database file replaced, then a code looked up", replace, "lookup"},
        {"the links table dropped, then a code looked up", dropLinks, "lookup"},
        {"the links table dropped, then a link made", dropLinks, "creation"},
    };
    for (const StoreFault& fault : cases) {
        SCOPED_TRACE(fault.fault);
        TempFolder folder;
        const auto database = folder.path() / "links.db";
        ServiceInProcess service("sqlite:" + database.string());
        EXPECT_EQ(StatusOf(service.Get("/healthz")), 200);

        fault.cause(database);
        service.health().check(); // as the service's timer does each second
        const std::string_view asked = fault.firstAsked;
        if (asked == "lookup") {
            EXPECT_EQ(StatusOf(service.Get("/abcdefg")), 503);
        } else if (asked == "creation") {
            const std::string answer = service.Get(ShortenPath(ItemLink(4)));
            EXPECT_EQ(StatusOf(answer), 503) << answer.substr(0, 300);
            EXPECT_FALSE(ShortUrlOf(BodyOf(answer)));
        }
        if (asked != "health") {
            EXPECT_EQ(PrometheusText(BodyOf(service.Get("/metrics")))
                          .Value("vantrel_share_store_errors_total"),
                      1);
        } else {
            EXPECT_EQ(StatusOf(service.Get("/healthz")), 503);
        }
    }
}

std::string From(const std::string& client)
{
    return "X-Forwarded-For: " + client + "\r\n";
}

// One client creating 1,000 links within about a second: after its burst it gets 429 with
// Retry-After and no short link, while another client's creations and every redirect go on.
TEST(ShareHandlerLimits, OneClientCreatingTooFastIsToldToWaitAndNobodyElseIs)
{
    constexpr int Burst = 20;
    constexpr int PerMinute = 30;
    TempFolder folder;
    ServiceInProcess service(
        "sqlite:" + (folder.path() / "links.db").string(),
        {.createRate = PerMinute, .createBurst = Burst, .trustedProxies = {"127.0.0.1"}});
    const std::string greedy = "203.0.113.10";
    const std::string other = "198.51.100.20";

    const std::string kept = service.Get(ShortenPath(ItemLink(1)), "127.0.0.1", From(other));
    ASSERT_EQ(StatusOf(kept), 200);
    const std::string code = CodeOf(ShortUrlOf(BodyOf(kept)), "https://s.vantrel.example");
    ASSERT_FALSE(code.empty());

    const auto start = Clock::now();
    int created = 0;
    int limited = 0;
    int otherCreated = 1;
    for (int i = 0; i < 1000; ++i) {
        const std::string answer =
            service.Get(ShortenPath(ItemLink(1000 + i)), "127.0.0.1", From(greedy));
        if (i < Burst) {
            EXPECT_EQ(StatusOf(answer), 200) << i;
        }
        if (StatusOf(answer) == 200) {
            ++created;
            EXPECT_TRUE(ShortUrlOf(BodyOf(answer))) << i;
        } else {
            ASSERT_EQ(StatusOf(answer), 429) << i;
            ++limited;
            // The next token is at most one refill interval (60 s / 30 = 2 s) away.
            static const std::regex RetryAfter("\r\nRetry-After: ([0-9]+)\r\n");
            std::smatch match;
            const std::string head(HeadOf(answer));
            ASSERT_TRUE(std::regex_search(head, match, RetryAfter)) << head;
            const int seconds = std::stoi(match[1]);
            EXPECT_GE(seconds, 1);
            EXPECT_LE(seconds, 60 / PerMinute);
            EXPECT_FALSE(Contains(answer, "shorturl"));
            EXPECT_TRUE(Contains(BodyOf(answer), "请求太频繁"));
        }
        if (i % 100 == 50) {
            const std::string others =
                service.Get(ShortenPath(ItemLink(5000 + i)), "127.0.0.1", From(other));
            EXPECT_EQ(StatusOf(others), 200) << "the other client at " << i;
            otherCreated += StatusOf(others) == 200;
            for (const auto& who : {greedy, other})
                EXPECT_EQ(StatusOf(service.Get("/" + code, "127.0.0.1", From(who))), 302)
                    << "a redirect for " << who << " at " << i;
        }
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    // The burst, and what refilled at 30 a minute while the loop ran; nothing more.
    EXPECT_GE(created, Burst);
    EXPECT_LE(created, Burst + static_cast<int>(elapsed * PerMinute / 60) + 1);
    EXPECT_EQ(created + limited, 1000);
    EXPECT_EQ(otherCreated, 1 + 10);

    // Once told to wait, waiting as told is enough.
    const std::string refused = service.Get(ShortenPath(ItemLink(9999)), "127.0.0.1", From(greedy));
    if (StatusOf(refused) == 429) {
        std::smatch match;
        const std::string head(HeadOf(refused));
        ASSERT_TRUE(std::regex_search(head, match, std::regex("\r\nRetry-After: ([0-9]+)\r\n")));
        std::this_thread::sleep_for(std::chrono::seconds(std::stoi(match[1])));
    }
    EXPECT_EQ(StatusOf(service.Get(ShortenPath(ItemLink(9999)), "127.0.0.1", From(greedy))), 200);
}

struct ForwardedCase
{
    const char* situation;
    std::vector<std::string> trusted;
    std::string peer;
    std::vector<int> statuses; // of creations from four different X-Forwarded-For addresses
    std::string lastHop = {};  // a second X-Forwarded-For field after each, as a proxy adds it
};

// X-Forwarded-For from a peer that is no trusted proxy is the client's own say and is ignored:
// all four share the peer's bucket. Behind a trusted proxy each address has its own.
TEST(ShareHandlerLimits, ForwardedForCountsOnlyFromATrustedProxy)
{
    const std::vector<ForwardedCase> cases = {
        {"untrusted peer", {}, "127.0.0.1", {200, 200, 200, 429}},
        {"trusted proxy elsewhere", {"10.0.0.1"}, "127.0.0.1", {200, 200, 200, 429}},
        {"trusted peer", {"127.0.0.1"}, "127.0.0.1", {200, 200, 200, 200}},
        {"trusted peer's network", {"127.0.0.0/8"}, "127.0.0.1", {200, 200, 200, 200}},
        {"trusted IPv6 peer", {"fd00::/8"}, "fd00::5", {200, 200, 200, 200}},
        {"untrusted peer beside a trusted one", {"10.0.0.1"}, "10.0.0.2", {200, 200, 200, 429}},
        // Both fields are one list, read from the right past the proxies trusted.
        {"two trusted proxies, two fields",
         {"127.0.0.1", "10.0.0.1"},
         "127.0.0.1",
         {200, 200, 200, 200},
         "10.0.0.1"},
        {"a hop not trusted in the last field",
         {"127.0.0.1"},
         "127.0.0.1",
         {200, 200, 200, 429},
         "10.0.0.9"},
    };
    for (const ForwardedCase& forwarded : cases) {
        SCOPED_TRACE(forwarded.situation);
        TempFolder folder;
        ServiceInProcess service(
            "sqlite:" + (folder.path() / "links.db").string(),
            {.createRate = 30, .createBurst = 3, .trustedProxies = forwarded.trusted});
        std::vector<int> statuses;
        for (int i = 0; i < 4; ++i)
            statuses.push_back(StatusOf(service.Get(
                ShortenPath(ItemLink(i)), forwarded.peer,
                From("192.0.2." + std::to_string(i + 1)) +
                    (forwarded.lastHop.empty() ? std::string() : From(forwarded.lastHop)))));
        EXPECT_EQ(statuses, forwarded.statuses);
    }
}

struct Asked
{
    const char* what;
    std::string path;
    int status;
    int times;
};

TEST(ShareHandlerMetrics, CountWhatWasAskedAndAnswered)
{
    TempFolder folder;
    // One token a minute: none comes back while the test runs.
    ServiceInProcess service("sqlite:" + (folder.path() / "links.db").string(),
                             {.createRate = 1, .createBurst = 3, .trustedProxies = {}});
    const auto scrape = [&] {
        const std::string answer = service.Get("/metrics");
        EXPECT_EQ(StatusOf(answer), 200);
        return PrometheusText(BodyOf(answer));
    };
    const PrometheusText before = scrape();
    EXPECT_EQ(before.Value("vantrel_share_links_created_total"), 0);
    EXPECT_FALSE(
        before.Has("vantrel_share_requests_total", {{"kind", "metrics"}, {"status", "200"}}));

    const std::string code = CodeOf(ShortUrlOf(BodyOf(service.Get(ShortenPath(ItemLink(1))))),
                                    "https://s.vantrel.example");
    ASSERT_FALSE(code.empty());

    const std::vector<Asked> asked = {
        {"more creations, up to the burst", ShortenPath("https://shop.tmall.com/"), 200, 2},
        {"creations beyond the burst", ShortenPath("https://tb.cn/x"), 429, 3},
        {"redirects", "/" + code, 302, 4},
        {"an unknown code", "/zzzzzzz", 404, 1},
        {"a link not http", ShortenPath("javascript:alert(1)"), 400, 2},
        {"a host not allowed", ShortenPath("https://example.com/"), 400, 1},
        {"no link", "/index.php?c=share", 400, 1},
        {"health", "/healthz", 200, 2},
        {"another path", "/favicon.ico", 404, 1},
    };
    for (const Asked& ask : asked) {
        for (int i = 0; i < ask.times; ++i)
            EXPECT_EQ(StatusOf(service.Get(ask.path)), ask.status) << ask.what;
    }

    const PrometheusText metrics = scrape();
    const auto requests = [&](const char* kind, const char* status) {
        const PrometheusText::Labels labels{{"kind", kind}, {"status", status}};
        return metrics.Has("vantrel_share_requests_total", labels)
                   ? metrics.Value("vantrel_share_requests_total", labels)
                   : 0.0;
    };
    EXPECT_EQ(metrics.TypeOf("vantrel_share_requests_total"), "counter");
    EXPECT_EQ(requests("create", "200"), 3);
    EXPECT_EQ(requests("create", "429"), 3);
    EXPECT_EQ(requests("create", "400"), 4);
    EXPECT_EQ(requests("redirect", "302"), 4);
    EXPECT_EQ(requests("redirect", "404"), 1);
    EXPECT_EQ(requests("health", "200"), 2);
    EXPECT_EQ(requests("other", "404"), 1);
    EXPECT_EQ(requests("metrics", "200"), 1); // the first scrape; this one is counted once written
    EXPECT_EQ(metrics.Series("vantrel_share_requests_total").size(), 8U);

    EXPECT_EQ(metrics.Value("vantrel_share_links_created_total"), 3);
    EXPECT_EQ(metrics.Value("vantrel_share_redirects_total"), 4);
    EXPECT_EQ(metrics.Value("vantrel_share_rate_limited_total"), 3);
    EXPECT_EQ(metrics.Value("vantrel_share_store_errors_total"), 0);
    EXPECT_EQ(metrics.Value("vantrel_share_open_connections"), 1);
    EXPECT_EQ(metrics.TypeOf("vantrel_share_open_connections"), "gauge");

    const std::map<std::string, double> refused = {
        {"missing_url", 1}, {"repeated_url", 0},    {"not_http", 2}, {"unreadable", 0},
        {"too_long", 0},    {"credentials", 0},     {"self", 0},     {"host_not_allowed", 1},
        {"host_denied", 0}, {"nested_redirect", 0},
    };
    EXPECT_EQ(metrics.Series("vantrel_share_refused_links_total").size(), refused.size());
    for (const auto& [reason, count] : refused)
        EXPECT_EQ(metrics.Value("vantrel_share_refused_links_total", {{"reason", reason}}), count)
            << reason;

    const std::string durations = "vantrel_share_request_duration_seconds";
    EXPECT_EQ(metrics.TypeOf(durations), "histogram");
    EXPECT_EQ(metrics.Value(durations + "_count", {{"kind", "create"}}), 3 + 3 + 4);
    EXPECT_EQ(metrics.Value(durations + "_count", {{"kind", "redirect"}}), 4 + 1);
    EXPECT_GT(metrics.Value(durations + "_sum", {{"kind", "create"}}), 0);
    EXPECT_EQ(metrics.Value(durations + "_bucket", {{"kind", "redirect"}, {"le", "+Inf"}}), 5);
    EXPECT_TRUE(metrics.Has(durations + "_bucket", {{"kind", "redirect"}, {"le", "0.0005"}}));
    EXPECT_TRUE(metrics.Has(durations + "_bucket", {{"kind", "redirect"}, {"le", "5"}}));
}

} // namespace
