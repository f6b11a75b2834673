// Policing links through the handler in this process, on real stores: host patterns as the
// command line reads them, denied hosts, addresses nested in a link, links in the store the
// policy would not take today, HEAD on the share request, the headers of every page, and the
// fragment kept.

#include "ContentSecurityPolicy.h"
#include "DeniedHosts.h"
#include "PrometheusText.h"
#include "ServiceInProcess.h"
#include "ServiceOptions.h"
#include "ShareClient.h"
#include "StoreFile.h"
#include "TestStore.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>

namespace {

constexpr const char* Base = "https://s.vantrel.example";
using Clock = std::chrono::steady_clock;

bool Contains(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

// The options the command line `arguments` gives; nullopt with what it said when it refuses.
std::optional<Share::ServiceOptions> Options(const std::vector<std::string>& arguments,
                                             std::string& said)
{
    std::vector<const char*> argv{"vantrel-share"};
    for (const std::string& argument : arguments)
        argv.push_back(argument.c_str());
    Share::CommandLine read =
        Share::ReadCommandLine(static_cast<int>(argv.size()), argv.data(), "test");
    said = read.message;
    return read.options;
}

// The service in process as `arguments` would set it up.
InProcessSettings SettingsOf(const Share::ServiceOptions& options)
{
    InProcessSettings settings;
    settings.allowedHosts = options.allowedHosts;
    settings.deniedHosts = options.deniedHosts;
    return settings;
}

// The reason a refusal page gives; "kept" for a page with a short link, or the status.
std::string Outcome(const std::string& answer)
{
    static const std::regex Reason("data-reason=\"([a-z_]+)\"");
    std::smatch match;
    const std::string body = BodyOf(answer);
    if (StatusOf(answer) == 200 && ShortUrlOf(body))
        return "kept";
    if (std::regex_search(body, match, Reason))
        return match[1].str();
    return std::to_string(StatusOf(answer));
}

struct PatternCase
{
    std::vector<std::string> arguments;
    const char* says; // part of the refusal; empty when the service starts
    std::vector<std::pair<std::string, std::string>> links; // link, outcome
};

// What --allow-host and --deny-host take is what links are then judged by: a public suffix or an
// empty label stops the start with a message naming the pattern, and nginx's leading dot names
// the host itself.
TEST(SharePolicing, HostPatternsMeanWhatTheySay)
{
    const std::vector<PatternCase> cases = {
        {{"--allow-host", "com"}, "--allow-host 'com': is a public suffix", {}},
        {{"--allow-host", "cn"}, "--allow-host 'cn': is a public suffix", {}},
        {{"--allow-host", "com.cn"}, "--allow-host 'com.cn': is a public suffix", {}},
        {{"--allow-host", "taobao.com", "--allow-host", "taobao..com"},
         "--allow-host 'taobao..com': has an empty label",
         {}},
        {{"--deny-host", "com"}, "--deny-host 'com': is a public suffix", {}},
        {{"--deny-host", "*"}, "--deny-host '*'", {}},
        {{"--allow-host", ".taobao.com"},
         "",
         {{"https://item.taobao.com/item.htm?id=1", "kept"},
          {"https://taobao.com/", "kept"},
          {"https://eviltaobao.com/", "host_not_allowed"},
          {"https://tmall.com/", "host_not_allowed"},
          {"https://login.taobao.com/", "host_denied"}}},
        {{"--allow-host", "taobao.com"},
         "",
         {{"https://a.b.taobao.com/", "kept"},
          {"https://paypal.com.login-secure.com/", "host_not_allowed"},
          {"https://passport.taobao.com/x", "host_denied"}}},
        // Denied hosts add to the marketplace's sign-in hosts, and win over an allowed host.
        {{"--allow-host", "*", "--deny-host", "Shop.Example.COM"},
         "",
         {{"https://paypal.com.login-secure.com/", "kept"},
          {"https://shop.example.com/", "host_denied"},
          {"https://a.shop.example.com./", "host_denied"},
          {"https://myshop.example.com/", "kept"},
          {"https://login.tmall.com/", "host_denied"}}},
    };
    for (const PatternCase& c : cases) {
        std::string trace;
        for (const std::string& argument : c.arguments)
            trace += argument + " ";
        SCOPED_TRACE(trace);
        std::string said;
        const auto options = Options(c.arguments, said);
        if (*c.says) {
            EXPECT_FALSE(options.has_value());
            EXPECT_TRUE(Contains(said, c.says)) << said;
            continue;
        }
        ASSERT_TRUE(options.has_value()) << said;
        TempFolder folder;
        ServiceInProcess service("sqlite:" + (folder.path() / "links.db").string(),
                                 SettingsOf(*options));
        for (const auto& [link, outcome] : c.links)
            EXPECT_EQ(Outcome(service.Get(ShortenPath(link))), outcome) << link;
    }
}

TEST(SharePolicing, TheMarketplacesSignInHostsAreDeniedByDefault)
{
    std::string said;
    const auto options = Options({}, said);
    ASSERT_TRUE(options.has_value()) << said;
    for (const std::string& host : Share::DefaultDeniedHosts())
        EXPECT_NE(std::find(options->deniedHosts.begin(), options->deniedHosts.end(), host),
                  options->deniedHosts.end())
            << host;
    TempFolder folder;
    ServiceInProcess service("sqlite:" + (folder.path() / "links.db").string());
    for (const std::string& host : Share::DefaultDeniedHosts())
        EXPECT_EQ(Outcome(service.Get(ShortenPath("https://" + host + "/member/login.jhtml"))),
                  "host_denied")
            << host;
}

// A link to an allowed host that carries another address sends whoever follows it on there: it
// is refused unless that address is on a host the service would take too.
TEST(SharePolicing, NoLinkIsADoorToElsewhere)
{
    TempFolder folder;
    ServiceInProcess service("sqlite:" + (folder.path() / "links.db").string());
    const std::string item = "https://item.taobao.com/item.htm?id=1";
    const struct
    {
        const char* what;
        std::string link;
        const char* outcome;
    } cases[] = {
        {"redirect_url=", "https://s.taobao.com/j?redirect_url=https%3A%2F%2Fevil.example%2F",
         "nested_redirect"},
        {"redirectURL=", "https://s.taobao.com/j?redirectURL=http://evil.example/x",
         "nested_redirect"},
        {"url=", "https://s.taobao.com/j?a=1&url=https://evil.example", "nested_redirect"},
        {"target=", "https://s.taobao.com/j?target=HTTPS:%2F%2Fevil.example", "nested_redirect"},
        {"doubly encoded", "https://s.taobao.com/j?u=https%253A%252F%252Fevil.example%252F",
         "nested_redirect"},
        {"a //host", "https://s.taobao.com/j?next=//evil.example/", "nested_redirect"},
        {"an encoded //host", "https://s.taobao.com/j?next=%2F%2Fevil.example", "nested_redirect"},
        {"a backslashed host", "https://s.taobao.com/j?next=https:\\\\evil.example",
         "nested_redirect"},
        {"in the fragment", item + "#url=https://evil.example/", "nested_redirect"},
        {"a fragment's //host", item + "#//evil.example", "nested_redirect"},
        {"to a denied host", "https://s.taobao.com/j?u=https://login.taobao.com/",
         "nested_redirect"},
        {"to an allowed host", "https://s.taobao.com/j?url=https%3A%2F%2Fdetail.tmall.com%2Fi",
         "kept"},
        {"to an allowed host in the fragment", item + "#u=//a.tb.cn/x", "kept"},
        {"a path, not a host", "https://s.taobao.com/j?next=/cart", "kept"},
        {"a word ending in http", "https://s.taobao.com/j?q=learn+http:+basics", "kept"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Outcome(service.Get(ShortenPath(c.link))), c.outcome) << c.what << ": " << c.link;
    }
    EXPECT_EQ(PrometheusText(BodyOf(service.Get("/metrics")))
                  .Value("vantrel_share_refused_links_total", {{"reason", "nested_redirect"}}),
              11);
}

// The README's table and the manual page name the hosts denied by default, each of them and no
// other.
TEST(SharePolicing, TheDocumentsNameTheDeniedHosts)
{
    const auto read = [](const char* path) {
        std::ifstream file(std::string(VANTREL_SOURCE_DIR) + "/" + path);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    };
    const std::string readme = read("README.md");
    const auto table = readme.find("| Denied host");
    ASSERT_NE(table, std::string::npos);
    const std::string rows = readme.substr(table, readme.find("\n\n", table) - table);
    std::set<std::string> named;
    static const std::regex Host("`([a-z0-9.]+)`");
    for (auto each = std::sregex_iterator(rows.begin(), rows.end(), Host);
         each != std::sregex_iterator(); ++each)
        named.insert((*each)[1].str());
    const std::vector<std::string> defaults = Share::DefaultDeniedHosts();
    EXPECT_EQ(named, std::set<std::string>(defaults.begin(), defaults.end()));

    const std::string manual = read("packaging/share/vantrel-share.8.in");
    for (const std::string& host : defaults)
        EXPECT_TRUE(Contains(manual, ".BR " + host + " ") || Contains(manual, ".B " + host + "\n"))
            << host << " is not in the manual page";
}

class SharePolicingStores : public testing::TestWithParam<StoreKind>
{
protected:
    // A row written into the store behind the service's back, as another instance with other
    // settings, or an operator by hand, would.
    void WriteRow(const std::string& code, const std::string& linkSql)
    {
        store.Value(store.kind() == StoreKind::Sqlite
                        ? "INSERT INTO links (code, link, created) VALUES (?1, " + linkSql +
                              ", 0) RETURNING code"
                        : "INSERT INTO links (code, link, link_key, created) SELECT $1, l, "
                          "sha256(convert_to(l, 'UTF8')), 0 FROM (SELECT " +
                              linkSql + " AS l) AS row RETURNING code",
                    code);
    }

    long Links() { return std::stol(store.Value("SELECT count(*) FROM links").value()); }

    TestStore store{GetParam()};
    ServiceInProcess service{store.address()};
};

INSTANTIATE_TEST_SUITE_P(, SharePolicingStores,
                         testing::Values(StoreKind::Sqlite, StoreKind::Postgres), StoreKindName);

// A stored link is sent only as the policy would take it today: checked once as it comes from the
// store; one refused answers 503 and is said in the log once, however often it is asked for.
TEST_P(SharePolicingStores, AStoredLinkTheServiceWouldNotTakeAnswers503)
{
    const bool sqlite = store.kind() == StoreKind::Sqlite;
    const struct
    {
        const char* code;
        std::string linkSql;
        const char* reason;
    } rows[] = {
        {"jsAlert", "'javascript:alert(document.domain)'", "not_http"},
        {"noSchem", "'//evil.example/'", "not_http"},
        {"bigRow1",
         sqlite ? "'https://item.taobao.com/?q=' || hex(zeroblob(51200))"
                : "'https://item.taobao.com/?q=' || repeat('a', 102400)",
         "too_long"},
        {"elsewhr", "'https://evil.example/'", "host_not_allowed"},
        {"signIn1", "'https://login.taobao.com/member/login.jhtml'", "host_denied"},
        {"nested1", "'https://item.taobao.com/?redirect_url=https%3A%2F%2Fevil.example%2F'",
         "nested_redirect to evil.example"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.code);
        WriteRow(row.code, row.linkSql);
        testing::internal::CaptureStderr();
        std::vector<std::string> answers;
        for (int asked = 0; asked < 3; ++asked)
            answers.push_back(service.Get(std::string("/") + row.code));
        const std::string log = testing::internal::GetCapturedStderr();
        for (const std::string& answer : answers) {
            EXPECT_EQ(StatusOf(answer), 503) << answer.substr(0, 200);
            EXPECT_FALSE(Contains(HeadOf(answer), "\r\nLocation:"));
        }
        const std::string line = std::string("the link of code ") + row.code +
                                 " in the store is refused (" + row.reason + ")";
        const auto first = log.find(line);
        EXPECT_NE(first, std::string::npos) << log;
        EXPECT_EQ(log.find(line, first + 1), std::string::npos) << "said more than once:\n" << log;
        EXPECT_FALSE(Contains(log, "evil.example/")) << "the link itself is not logged";
    }

    // A row the policy takes is sent in the form it takes it, and from then on from memory: the
    // store's row may go without the code failing.
    WriteRow("fromHnd", "'HTTPS://Item.TaoBao.com:443/a/../item.htm?id=9#sku'");
    for (int asked = 0; asked < 2; ++asked) {
        const std::string answer = service.Get("/fromHnd");
        EXPECT_EQ(StatusOf(answer), 302) << answer.substr(0, 200);
        EXPECT_TRUE(
            Contains(HeadOf(answer), "\r\nLocation: https://item.taobao.com/item.htm?id=9#sku\r\n"))
            << answer;
        store.Value("DELETE FROM links WHERE code = " + std::string(sqlite ? "?1" : "$1"),
                    "fromHnd");
    }
}

// Only GET makes a link. HEAD answers as GET would for a link already kept, and 404 for one not
// kept yet: it never keeps one, nor spends the client's allowance of new links.
TEST_P(SharePolicingStores, HeadOnTheShareRequestMakesNothing)
{
    TestStore limited{GetParam()};
    ServiceInProcess service(limited.address(),
                             {.createRate = 1, .createBurst = 1, .trustedProxies = {}});
    const std::string link = "https://item.taobao.com/item.htm?id=77#sku";
    const std::string head = "HEAD " + ShortenPath(link) + " HTTP/1.1\r\nHost: x\r\n\r\n";
    for (int asked = 0; asked < 3; ++asked) {
        const std::string answer = service.Exchange(head);
        EXPECT_EQ(StatusOf(answer), 404) << answer;
        EXPECT_TRUE(answer.ends_with("\r\n\r\n"));
    }
    EXPECT_EQ(std::stol(limited.Value("SELECT count(*) FROM links").value()), 0);

    // The one new link the allowance holds is still there for a GET.
    const std::string got = service.Get(ShortenPath(link));
    ASSERT_EQ(StatusOf(got), 200) << got.substr(0, 300);
    const std::string code = CodeOf(ShortUrlOf(BodyOf(got)), Base);
    ASSERT_FALSE(code.empty());
    for (int asked = 0; asked < 3; ++asked) {
        const std::string answer = service.Exchange(head);
        EXPECT_EQ(answer, std::string(HeadOf(got)) + "\r\n");
    }
    EXPECT_EQ(std::stol(limited.Value("SELECT count(*) FROM links").value()), 1);
    // A link refused is refused by HEAD as by GET.
    EXPECT_EQ(StatusOf(service.Exchange("HEAD " + ShortenPath("https://evil.example/") +
                                        " HTTP/1.1\r\n\r\n")),
              400);
}

// The fragment picks what a page shows: kept through creation, in the page and in the redirect,
// as the URL Standard serialises it.
TEST_P(SharePolicingStores, TheFragmentIsKept)
{
    const std::string link = "https://item.taobao.com/item.htm?id=1#sku=2 红";
    const std::string serialised = "https://item.taobao.com/item.htm?id=1#sku=2%20%E7%BA%A2";
    const std::string created = service.Get(ShortenPath(link));
    ASSERT_EQ(StatusOf(created), 200) << created.substr(0, 300);
    EXPECT_TRUE(Contains(BodyOf(created), "href=\"" + serialised + "\"")) << BodyOf(created);
    const std::string code = CodeOf(ShortUrlOf(BodyOf(created)), Base);
    ASSERT_FALSE(code.empty());
    EXPECT_EQ(store.Value(store.kind() == StoreKind::Sqlite
                              ? "SELECT link FROM links WHERE code = ?1"
                              : "SELECT link FROM links WHERE code = $1",
                          code),
              serialised);
    const std::string redirect = service.Get("/" + code);
    EXPECT_EQ(StatusOf(redirect), 302);
    EXPECT_TRUE(Contains(HeadOf(redirect), "\r\nLocation: " + serialised + "\r\n")) << redirect;
    // Without the fragment it is another link, with a code of its own.
    const std::string plain = CodeOf(
        ShortUrlOf(BodyOf(service.Get(ShortenPath("https://item.taobao.com/item.htm?id=1")))),
        Base);
    EXPECT_FALSE(plain.empty());
    EXPECT_NE(plain, code);
}

// The sources a page's policy names: its <style> and <script> elements by hash, and nothing else
// loads, runs, frames it or takes its base.
void ExpectPolicyOfPage(std::string_view head, const std::string& body)
{
    static const std::regex Policy("\r\nContent-Security-Policy: ([^\r]*)\r\n");
    std::cmatch match;
    ASSERT_TRUE(std::regex_search(head.begin(), head.end(), match, Policy)) << head;
    const std::string policy = match[1].str();
    for (const char* part :
         {"default-src 'none'", "frame-ancestors 'none'", "base-uri 'none'", "form-action 'none'"})
        EXPECT_TRUE(Contains(policy, part)) << part << " in " << policy;
    for (const char* tag : {"style", "script"}) {
        const std::regex element("<" + std::string(tag) + ">([^<]*)</" + std::string(tag) + ">");
        for (auto each = std::sregex_iterator(body.begin(), body.end(), element);
             each != std::sregex_iterator(); ++each)
            EXPECT_TRUE(Contains(policy, std::string(tag) + "-src 'sha256-") &&
                        Contains(policy, "'" + Share::Sha256Source((*each)[1].str()) + "'"))
                << tag << " not allowed by " << policy;
    }
    // What a policy of hashes would block: inline handlers and style attributes, other origins.
    EXPECT_FALSE(std::regex_search(body, std::regex(R"( (on[a-z]+|style)=)"))) << body;
    EXPECT_FALSE(std::regex_search(body, std::regex(R"(<(script|link|img|iframe)[^>]* src=)")))
        << body;
}

// Every page carries its Content-Security-Policy and says to send no referrer; so does the
// redirect, which tells the link's site nothing of where the short link was shared.
TEST(SharePolicing, EveryPageCarriesItsPolicyAndNoReferrer)
{
    TempFolder folder;
    const auto database = folder.path() / "links.db";
    ServiceInProcess service("sqlite:" + database.string(),
                             {.createRate = 1, .createBurst = 1, .trustedProxies = {}});
    const std::string created = service.Get(ShortenPath("https://item.taobao.com/item.htm?id=1"));
    const std::string code = CodeOf(ShortUrlOf(BodyOf(created)), Base);
    ASSERT_FALSE(code.empty()) << created;
    const struct
    {
        const char* what;
        std::string request;
        int status;
    } pages[] = {
        {"the share page",
         "HEAD " + ShortenPath("https://item.taobao.com/item.htm?id=1") + " HTTP/1.1\r\n\r\n", 200},
        {"a refusal", "GET " + ShortenPath("javascript:alert(1)") + " HTTP/1.1\r\n\r\n", 400},
        {"too many new links",
         "GET " + ShortenPath("https://item.taobao.com/item.htm?id=2") + " HTTP/1.1\r\n\r\n", 429},
        {"an unknown code", "GET /zzzzzzz HTTP/1.1\r\n\r\n", 404},
        {"another path", "GET /favicon.ico HTTP/1.1\r\n\r\n", 404},
        {"another method", "DELETE /" + code + " HTTP/1.1\r\n\r\n", 405},
        {"a body", "GET /healthz HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", 413},
        {"health", "GET /healthz HTTP/1.1\r\n\r\n", 200},
        {"metrics", "GET /metrics HTTP/1.1\r\n\r\n", 200},
    };
    std::vector<std::pair<std::string, std::string>> answers; // what, bytes
    for (const auto& page : pages) {
        const std::string answer = service.Exchange(page.request);
        EXPECT_EQ(StatusOf(answer), page.status) << page.what << ": " << answer.substr(0, 200);
        answers.emplace_back(page.what, answer);
    }
    answers.emplace_back("the share page by GET", created);
    for (const unsigned status : {400U, 414U, 431U})
        answers.emplace_back(
            "an unreadable head",
            ServiceInProcess::Bytes(service.handler().unreadable(status, Clock::now())));
    for (const auto& [what, answer] : answers) {
        SCOPED_TRACE(what);
        const std::string_view head = HeadOf(answer);
        EXPECT_TRUE(Contains(head, "\r\nReferrer-Policy: no-referrer\r\n")) << head;
        ExpectPolicyOfPage(head, BodyOf(answer));
    }
    const std::string redirect = service.Get("/" + code);
    EXPECT_EQ(StatusOf(redirect), 302);
    EXPECT_TRUE(Contains(HeadOf(redirect), "\r\nReferrer-Policy: no-referrer\r\n")) << redirect;

    // The 503 of a link in the store that is refused carries them too.
    StoreFile(database).Value(
        "INSERT INTO links (code, link, created) VALUES ('jsAlert', 'javascript:alert(1)', 0) "
        "RETURNING code");
    testing::internal::CaptureStderr();
    const std::string failed = service.Get("/jsAlert");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(StatusOf(failed), 503);
    EXPECT_TRUE(Contains(HeadOf(failed), "\r\nReferrer-Policy: no-referrer\r\n"));
    ExpectPolicyOfPage(HeadOf(failed), BodyOf(failed));
}

} // namespace
