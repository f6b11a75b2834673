// Taking a link down and putting it back, through the operator's commands and the handler in this
// process on each kind of real store: a disabled code answers 410, even from the codes kept in
// memory; asking for its link again answers 403 with no short link; enabled, it redirects again.
// The seller's pages at /<code>+ and /<code>+.json, and --no-public-stats.

#include "LinksCommand.h"
#include "PrometheusText.h"
#include "ServiceInProcess.h"
#include "ShareClient.h"
#include "TempFolder.h"
#include "TestStore.h"
#include "UtcDays.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>

namespace {

bool Contains(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

struct CommandResult
{
    int status;
    std::string out;
    std::string err;
};

// `vantrel-share links ARGUMENTS...` on `store`, with no packaged defaults.
CommandResult Links(std::vector<std::string> arguments, const std::string& store = {})
{
    // The command name takes the place of argv[0], since RunLinksCommand gets its arguments in the
    // form main would.
    arguments.insert(arguments.begin(), "links");
    // Without a store no --database is added, so a case can pass its own or leave it out to see
    // what is said.
    if (!store.empty()) {
        arguments.push_back("--database");
        arguments.push_back(store);
    }
    // The pointers lead into the strings of arguments, which must not change again before the
    // command returns.
    std::vector<const char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(argument.c_str());
    std::ostringstream out, err;
    const int status = Share::RunLinksCommand(static_cast<int>(argv.size()), argv.data(), out, err,
                                              "/nonexistent/vantrel-share-defaults");
    return {status, out.str(), err.str()};
}

// Each test runs once for each kind of store, with a store and a service of its own and one link
// already shortened, whose code is in code.
class ShareDisable : public testing::TestWithParam<StoreKind>
{
protected:
    ShareDisable()
    {
        // An ASSERT cannot be used in a constructor, so a missing code is thrown; otherwise the
        // tests would go on to ask for "/" with nothing after it.
        code = CodeOf(ShortUrlOf(service.Get(ShortenPath(Link))), "https://s.vantrel.example");
        if (code.empty())
            throw std::runtime_error("the service keeps no link");
    }

    static constexpr std::string_view Link = "https://item.taobao.com/item.htm?id=1";
    // The order of these members matters: the service is built on the store's address, and goes
    // before the store does. Both stand before the constructor's body asks for the code.
    TestStore store{GetParam()};
    ServiceInProcess service{store.address()};
    std::string code;
};

// The empty first argument leaves the suite's name without a prefix; StoreKindName supplies the
// ending that tells the stores apart.
INSTANTIATE_TEST_SUITE_P(, ShareDisable, testing::Values(StoreKind::Sqlite, StoreKind::Postgres),
                         StoreKindName);

TEST_P(ShareDisable, ADisabledCodeAnswers410FromTheCacheTooAndRedirectsOnceEnabled)
{
    EXPECT_EQ(StatusOf(service.Get("/" + code)), 302); // now among the codes kept in memory
    const CommandResult disabled =
        Links({"disable", code, "--reason", "scam listing"}, store.address());
    EXPECT_EQ(disabled.status, 0) << disabled.err;
    EXPECT_EQ(disabled.out, code + " disabled\n");
    // The command changes the store, not the running service, so the service has to take the
    // change in before its answers are checked. Without this wait the code kept in memory could
    // still redirect.
    ASSERT_TRUE(service.CatchUp());

    // Exchange sends the request as written, which lets the same checks run for HEAD. Only GET has
    // a body in which to look for the notice.
    for (const std::string_view method : {"GET", "HEAD"}) {
        const std::string answer =
            service.Exchange(std::string(method) + " /" + code + " HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_EQ(StatusOf(answer), 410) << method;
        EXPECT_FALSE(Contains(HeadOf(answer), "Location")) << method;
        if (method == "GET") {
            EXPECT_TRUE(Contains(BodyOf(answer), "此链接已被停用"));
        }
    }
    // The link is known but disabled, so the service must neither hand back its old code nor make
    // a new one to get round the disabling.
    const std::string again = service.Get(ShortenPath(Link));
    EXPECT_EQ(StatusOf(again), 403);
    EXPECT_FALSE(ShortUrlOf(BodyOf(again)));
    // Searches the whole answer, head and body, so the code may not slip out in a header either.
    EXPECT_FALSE(Contains(again, code));
    EXPECT_TRUE(Contains(BodyOf(again), "此链接已被停用"));
    // Only the redirect is withdrawn: the stats page still answers 200 and says that the link is
    // disabled.
    const std::string stats = service.Get("/" + code + "+");
    EXPECT_EQ(StatusOf(stats), 200);
    EXPECT_TRUE(Contains(BodyOf(stats), "此链接已被停用"));
    EXPECT_TRUE(Contains(BodyOf(service.Get("/" + code + "+.json")), "\"disabled\":true"));
    // Read before the HEAD request below, so the one share request refused so far is the GET
    // above, hence the 1.
    const PrometheusText metrics(BodyOf(service.Get("/metrics")));
    EXPECT_EQ(metrics.Value("vantrel_share_disabled_links_asked_total"), 1);
    // Still 0 although the code redirected once before it was disabled: that request was given no
    // browser User-Agent here, unlike the clicks counted in the stats test.
    EXPECT_EQ(metrics.Value("vantrel_share_clicks_total"), 0);
    // HEAD on the share request answers as GET does for the link kept: 403, head for head.
    EXPECT_EQ(service.Exchange("HEAD " + ShortenPath(Link) + " HTTP/1.1\r\nHost: x\r\n\r\n"),
              std::string(HeadOf(again)) + "\r\n");

    // Here the operator's view comes from the store: the reason given to disable must have been
    // kept with the link.
    const CommandResult shown = Links({"show", code}, store.address());
    EXPECT_EQ(shown.status, 0);
    EXPECT_TRUE(Contains(shown.out, "state    disabled since ")) << shown.out;
    EXPECT_TRUE(Contains(shown.out, "(scam listing)")) << shown.out;

    const CommandResult enabled = Links({"enable", code}, store.address());
    EXPECT_EQ(enabled.status, 0) << enabled.err;
    EXPECT_EQ(enabled.out, code + " enabled\n");
    ASSERT_TRUE(service.CatchUp());
    // The code was answering 410 a moment ago, so this also shows that the refusal is not kept in
    // memory after the link is enabled.
    const std::string followed = service.Get("/" + code);
    EXPECT_EQ(StatusOf(followed), 302);
    EXPECT_TRUE(Contains(HeadOf(followed), "Location: " + std::string(Link)));
    EXPECT_EQ(CodeOf(ShortUrlOf(service.Get(ShortenPath(Link))), "https://s.vantrel.example"),
              code);
    // Twice the same: nothing changes, nothing is logged, and it says so.
    const CommandResult twice = Links({"enable", code}, store.address());
    EXPECT_EQ(twice.status, 0);
    EXPECT_EQ(twice.out, "the code: 1 already enabled\n");
    EXPECT_EQ(twice.err, "");
}

TEST_P(ShareDisable, AServiceStartedAfterADisableAnswers410AtOnce)
{
    // The disable comes before the second service exists, so that service has no earlier state of
    // the code to correct and needs no CatchUp before the first check.
    ASSERT_EQ(Links({"disable", code, "--reason", "scam"}, store.address()).status, 0);
    ServiceInProcess started(store.address());
    EXPECT_EQ(StatusOf(started.Get("/" + code)), 410);
    ASSERT_EQ(Links({"enable", code}, store.address()).status, 0);
    ASSERT_TRUE(started.CatchUp()); // from the change it started at
    EXPECT_EQ(StatusOf(started.Get("/" + code)), 302);
}

TEST_P(ShareDisable, EveryLinkUnderAHostIsDisabledAtOnce)
{
    // Starts with the fixture's own link, on item.taobao.com itself; the loop adds one on a
    // subdomain and one with the host partly in capitals. All three belong to the same host.
    std::vector<std::string> under{code};
    for (const std::string link :
         {"https://shop1.item.taobao.com/", "https://ITEM.taobao.com/item.htm?id=3"})
        under.push_back(
            CodeOf(ShortUrlOf(service.Get(ShortenPath(link))), "https://s.vantrel.example"));
    // Must stay untouched: its host is the parent domain, and item.taobao.com appears only in the
    // query. A search through the link's text would take it by mistake.
    const std::string elsewhere =
        CodeOf(ShortUrlOf(service.Get(ShortenPath("https://taobao.com/?q=item.taobao.com"))),
               "https://s.vantrel.example");
    ASSERT_EQ(under.size(), 3U);
    // The leading dot makes no difference: the host itself is listed along with its subdomains,
    // just as the disable below reaches both without a dot.
    const CommandResult listed = Links({"list", "--host", ".item.taobao.com"}, store.address());
    EXPECT_EQ(listed.status, 0) << listed.err;
    // The tab pins the match to a whole code at the end of its column, not to a piece of some
    // longer text.
    for (const std::string& each : under)
        EXPECT_TRUE(Contains(listed.out, each + "\t")) << listed.out;
    EXPECT_FALSE(Contains(listed.out, elsewhere)) << listed.out;

    const CommandResult disabled = Links(
        {"disable", "--host", "item.taobao.com", "--reason", "seller banned"}, store.address());
    EXPECT_EQ(disabled.status, 0) << disabled.err;
    ASSERT_TRUE(service.CatchUp());
    for (const std::string& each : under)
        EXPECT_EQ(StatusOf(service.Get("/" + each)), 410) << each;
    EXPECT_EQ(StatusOf(service.Get("/" + elsewhere)), 302);
}

// More links than one transaction disables: every one of them, in steps.
TEST_P(ShareDisable, AHostWithManyLinksIsDisabledWhole)
{
    // Kept in batches a request might make: one call for all of them can outlast the store's
    // time for one call on a loaded machine under a sanitizer.
    std::vector<std::string> codes;
    // Gives 41 batches: forty of 250 make 10000, and the last, starting at 10000, is cut by min to
    // 50.
    for (int first = 0; first < 10050; first += 250) {
        std::vector<std::string> batch;
        for (int i = first; i < std::min(first + 250, 10050); ++i)
            batch.push_back("https://shop.tmall.com/item?id=" + std::to_string(i));
        // Goes straight to the store, past the handler, so these links are not put through 10050
        // share requests.
        const std::vector<std::string> made = service.store().createAll(batch);
        codes.insert(codes.end(), made.begin(), made.end());
    }
    const CommandResult disabled =
        Links({"disable", "--host", "tmall.com", "--reason", "all of it"}, store.address());
    EXPECT_EQ(disabled.status, 0) << disabled.err;
    // The command prints one line for each link disabled, so the newlines count them across all
    // its steps.
    EXPECT_EQ(std::count(disabled.out.begin(), disabled.out.end(), '\n'), 10050);
    // Asks the store itself, so the printed lines alone do not decide it. The fixture's link is on
    // another host and is not among the 10050.
    EXPECT_EQ(store.Value("SELECT count(*) FROM links WHERE disabled"), "10050");
    ASSERT_TRUE(service.CatchUp());
    // The first and the last code made stand for the two ends of the work, where a step left out
    // would show.
    EXPECT_EQ(StatusOf(service.Get("/" + codes.front())), 410);
    EXPECT_EQ(StatusOf(service.Get("/" + codes.back())), 410);
    EXPECT_EQ(StatusOf(service.Get("/" + code)), 302);
}

TEST_P(ShareDisable, TheStatsPagesShowTheLinkAndItsClicks)
{
    // Three clicks from three peers, each with a browser's User-Agent, to give the total of 3
    // checked below.
    for (const std::string peer : {"10.0.0.1", "10.0.0.2", "10.0.0.3"})
        EXPECT_EQ(
            StatusOf(service.Get("/" + code, peer, "User-Agent: Mozilla/5.0 Firefox/128\r\n")),
            302);
    // The pages are read only after the service has caught up, so that the three clicks are in the
    // figures.
    ASSERT_TRUE(service.CatchUp());

    const std::string page = service.Get("/" + code + "+");
    EXPECT_EQ(StatusOf(page), 200);
    EXPECT_TRUE(Contains(HeadOf(page), "Content-Type: text/html; charset=utf-8"));
    EXPECT_TRUE(Contains(BodyOf(page), "<span class=\"total\">3</span>"));
    EXPECT_TRUE(Contains(BodyOf(page), "https://s.vantrel.example/" + code));
    EXPECT_TRUE(Contains(BodyOf(page), "<svg"));
    EXPECT_FALSE(Contains(BodyOf(page), "此链接已被停用"));

    const std::string json = service.Get("/" + code + "+.json");
    EXPECT_EQ(StatusOf(json), 200);
    EXPECT_TRUE(Contains(HeadOf(json), "Content-Type: application/json"));
    const std::string body = BodyOf(json);
    EXPECT_TRUE(Contains(body, "\"code\":\"" + code + "\"")) << body;
    EXPECT_TRUE(Contains(body, "\"link\":\"" + std::string(Link) + "\"")) << body;
    EXPECT_TRUE(Contains(body, "\"clicks\":3,")) << body;
    const auto today =
        Share::DayText(std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()));
    // The closing brackets in the expected text show that today is the last entry of the list,
    // with all three clicks on it.
    EXPECT_TRUE(Contains(body, "{\"day\":\"" + today + "\",\"clicks\":3}]}")) << body;
    const std::regex DayEntry("\\{\"day\":");
    // Counts the entries in the JSON: 30 are expected although the link was made just now, so days
    // without a click are listed too.
    const std::ptrdiff_t days = std::distance(
        std::sregex_iterator(body.begin(), body.end(), DayEntry), std::sregex_iterator());
    EXPECT_EQ(days, 30);

    // HEAD is answered as GET, without the body.
    const std::string head =
        service.Exchange("HEAD /" + code + "+.json HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(StatusOf(head), 200);
    EXPECT_EQ(BodyOf(head), "");

    // Near misses that must not be taken for a stats page: a well-formed code that names no link,
    // a doubled plus, a longer ending, .json without the plus, and a name too short for a code.
    for (const std::string& target :
         std::vector<std::string>{"/ZZZZZZZ+", "/ZZZZZZZ+.json", "/" + code + "++",
                                  "/" + code + "+.jsonx", "/" + code + ".json", "/abc+"})
        EXPECT_EQ(StatusOf(service.Get(target)), 404) << target;
}

TEST(ShareStatsPages, NoPublicStatsAnswers404AndStillRedirects)
{
    // Declared before the service, so the folder goes last, after the service has let go of the
    // database file in it.
    TempFolder folder;
    InProcessSettings settings;
    settings.publicStats = false;
    ServiceInProcess service("sqlite:" + (folder.path() / "links.db").string(), settings);
    const std::string code =
        CodeOf(ShortUrlOf(service.Get(ShortenPath("https://item.taobao.com/item.htm?id=1"))),
               "https://s.vantrel.example");
    // With an empty code the checks below would ask for "/+" and get their 404 for the wrong
    // reason.
    ASSERT_FALSE(code.empty());
    EXPECT_EQ(StatusOf(service.Get("/" + code + "+")), 404);
    EXPECT_EQ(StatusOf(service.Get("/" + code + "+.json")), 404);
    // The setting hides the two pages only; the redirect does not depend on it.
    EXPECT_EQ(StatusOf(service.Get("/" + code)), 302);
}

// What the commands refuse, and how each says so: 2 for a command line that is wrong, 1 for what
// is not there, 3 for a store that is not.
TEST(ShareLinksCommand, MistakesAreRefusedWithTheirOwnStatus)
{
    TempFolder folder;
    const std::string store = "sqlite:" + (folder.path() / "links.db").string();
    {
        // The service creates the store with one link in it and is gone at the end of the block,
        // before any command opens the same file.
        ServiceInProcess service(store);
        service.Get(ShortenPath("https://item.taobao.com/item.htm?id=1"));
    }
    struct Case
    {
        std::vector<std::string> arguments;
        int status;
        // A piece of the message expected on the error stream, not the whole of it.
        std::string says;
    };
    // The cases with status 2 name no usable store, so the mistake must be noticed before one is
    // opened. February 30 has the form of a date but is no day. The cases with 1 reach a real
    // store and find nothing there.
    const std::vector<Case> cases = {
        {{}, 2, "a command is needed"},
        {{"remove", "AAAAAAA"}, 2, "no command 'remove'"},
        {{"show"}, 2, "'show' needs a code"},
        {{"show", "abc"}, 2, "'abc' is no short code"},
        {{"show", "AAAAAAA", "BBBBBBB"}, 2, "one operand at most"},
        {{"show", "AAAAAAA", "--reason", "x"}, 2, "'show' takes no --reason"},
        {{"disable", "AAAAAAA"}, 2, "needs --reason TEXT"},
        {{"disable", "AAAAAAA", "--reason", ""}, 2, "needs --reason TEXT"},
        {{"disable", "AAAAAAA", "--host", "taobao.com", "--reason", "x"}, 2, "one of them"},
        {{"disable", "--host", "*", "--reason", "x"}, 2, "--host takes a domain name, not '*'"},
        {{"list"}, 2, "'list' needs --host HOST"},
        {{"list", "--host", "taobao.com", "--since", "2027-02-30"}, 2, "--since takes a day"},
        {{"list", "--host", "a b"}, 2, "--host takes a domain name or *"},
        {{"list", "--host", "x", "--host", "y"}, 2, "given twice"},
        {{"show", "AAAAAAA", "--colour"}, 2, "unknown option '--colour'"},
        {{"show", "AAAAAAA", "--database"}, 2, "needs a value"},
        {{"show", "AAAAAAA", "--database", "mysql://x"}, 2, "--database takes sqlite:PATH"},
        {{"show", "ZZZZZZZ", "--database", store}, 1, "no code ZZZZZZZ"},
        {{"enable", "ZZZZZZZ", "--database", store}, 1, "no code ZZZZZZZ"},
        {{"find", "https://item.taobao.com/item.htm?id=2", "--database", store},
         1,
         "no code leads to"},
        {{"list", "--host", "tmall.com", "--database", store}, 1, "no links under tmall.com"},
        {{"disable", "--host", "tmall.com", "--reason", "x", "--database", store},
         1,
         "no links under tmall.com"},
        {{"show", "AAAAAAA", "--database", "sqlite:" + (folder.path() / "none.db").string()},
         3,
         "no store at"},
    };
    for (const Case& each : cases) {
        std::string line;
        for (const std::string& argument : each.arguments)
            line += argument + " ";
        SCOPED_TRACE(line);
        // No store is passed here, because the cases that need one carry their own --database; a
        // second would be a mistake of its own.
        const CommandResult result = Links(each.arguments);
        EXPECT_EQ(result.status, each.status);
        EXPECT_TRUE(Contains(result.err, each.says)) << result.err;
        EXPECT_EQ(result.out, "");
    }
    // Asking about a store that does not exist must not leave an empty one behind, as SQLite does
    // by default when it opens a missing file.
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "none.db"));
    // Help that was asked for is no mistake: it goes to the output stream with status 0.
    const CommandResult help = Links({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(Contains(help.out, "disable --host HOST --reason TEXT"));
}

TEST(ShareLinksCommand, ShowFindAndListSayWhatTheStoreHolds)
{
    TempFolder folder;
    const std::string store = "sqlite:" + (folder.path() / "links.db").string();
    std::string code;
    {
        ServiceInProcess service(store);
        code = CodeOf(ShortUrlOf(service.Get(ShortenPath("https://item.taobao.com/item.htm?id=1"))),
                      "https://s.vantrel.example");
        // The browser's User-Agent is there so that this request counts as the one click shown
        // below.
        service.Get("/" + code, "10.0.0.1", "User-Agent: Mozilla/5.0 Firefox/128\r\n");
    } // the click written on the way out
    const CommandResult shown = Links({"show", code}, store);
    EXPECT_EQ(shown.status, 0) << shown.err;
    // Matched against the whole output, so an extra or missing line fails too. Only the time of
    // creation is left open, as its digits change with each run.
    const std::regex expected("code     " + code +
                              "\nlink     https://item\\.taobao\\.com/item\\.htm\\?id=1\n"
                              "created  [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} UTC\n"
                              "clicks   1\nstate    enabled\n");
    EXPECT_TRUE(std::regex_match(shown.out, expected)) << shown.out;
    // A link is found as the service would write it.
    EXPECT_EQ(Links({"find", "HTTPS://ITEM.TAOBAO.COM/item.htm?id=1"}, store).out, shown.out);
    const auto today =
        Share::DayText(std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()));
    // The day given to --since is itself included: a link made today is listed from today.
    const CommandResult listed = Links({"list", "--host", "taobao.com", "--since", today}, store);
    EXPECT_EQ(listed.status, 0);
    EXPECT_TRUE(listed.out.starts_with(code + "\t" + today)) << listed.out;
    EXPECT_TRUE(listed.out.ends_with("\tenabled\thttps://item.taobao.com/item.htm?id=1\n"));
    // A day far ahead leaves no link to list, which gives status 1, as a host without links does.
    EXPECT_EQ(Links({"list", "--host", "taobao.com", "--since", "2999-01-01"}, store).status, 1);
}

TEST(ShareLinksCommand, APackagedInstallsStoreIsReadFromItsDefaultsFile)
{
    TempFolder folder;
    struct Case
    {
        std::string file;
        // Holds nullopt where the file names no store.
        std::optional<std::string> store;
    };
    // In the first case the commented-out address must be passed over, and the real one picked
    // from between other options. The second has single quotes and the form with an equals sign.
    // The last two, options without --database and an empty file, give no address.
    const std::vector<Case> cases = {
        {"# --database sqlite:/not/this.db\nVANTREL_SHARE_OPTIONS=\"--listen 127.0.0.1:8080 "
         "--database sqlite:/var/lib/vantrel-share/links.db --trusted-proxy 127.0.0.1\"\n",
         "sqlite:/var/lib/vantrel-share/links.db"},
        {"VANTREL_SHARE_OPTIONS='--database=postgresql://share@db/links'\n",
         "postgresql://share@db/links"},
        {"VANTREL_SHARE_OPTIONS=\"--listen 127.0.0.1:8080\"\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.file);
        const auto path = folder.path() / "defaults";
        // The unnamed stream is closed at the end of this statement, so the text is on disk before
        // it is read back. Opening it also empties the file of the case before.
        std::ofstream(path) << each.file;
        EXPECT_EQ(Share::PackagedStoreAddress(path), each.store);
    }
    // A missing file is treated like one that names no store, not as an error.
    EXPECT_EQ(Share::PackagedStoreAddress(folder.path() / "missing"), std::nullopt);
}

} // namespace
