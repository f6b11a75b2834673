// Clicks counted through the handler in this process, with a clock the test sets: a person's
// GET counts once per code and UTC day; crawlers, link previews, HEAD, prefetch and a repeat by
// the same client within ten minutes do not, each counted in a metric of its own; counts wait
// in memory while the store is down and reach it once it is back.

#include "PrometheusText.h"
#include "ServiceInProcess.h"
#include "ShareClient.h"
#include "TempFolder.h"
#include "TestStore.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace {

using namespace std::chrono;

// A clock that moves only when the test moves it.
class TestClock
{
public:
    explicit TestClock(system_clock::time_point start) : now_(start) {}

    system_clock::time_point now() const
    {
        const std::lock_guard lock(mutex_);
        return now_;
    }
    void advance(system_clock::duration by)
    {
        const std::lock_guard lock(mutex_);
        now_ += by;
    }

private:
    mutable std::mutex mutex_;
    system_clock::time_point now_;
};

constexpr std::string_view Firefox =
    "Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0";

class ShareCounting : public testing::Test
{
protected:
    ShareCounting()
    {
        code = CodeOf(ShortUrlOf(service.Get(ShortenPath("https://item.taobao.com/item.htm?id=1"))),
                      "https://s.vantrel.example");
        if (code.empty())
            throw std::runtime_error("the service keeps no link");
    }

    InProcessSettings Settings()
    {
        InProcessSettings settings;
        settings.trustedProxies = {"127.0.0.1"};
        settings.now = [this] { return clock.now(); };
        return settings;
    }

    // A GET of the code from `client` (through the trusted proxy) with `headers`; its status.
    int Follow(std::string_view client, std::string_view userAgent, std::string_view more = "")
    {
        std::string headers = "X-Forwarded-For: " + std::string(client) + "\r\n";
        if (!userAgent.empty())
            headers += "User-Agent: " + std::string(userAgent) + "\r\n";
        headers += more;
        return StatusOf(service.Get("/" + code, "127.0.0.1", headers));
    }

    std::uint64_t Stored()
    {
        if (!service.CatchUp())
            throw std::runtime_error("the clicks were not written");
        return service.store().record(code).value().clicks;
    }

    double Metric(const std::string& name, const std::string& reason = {})
    {
        const PrometheusText text(BodyOf(service.Get("/metrics")));
        return reason.empty() ? text.Value(name) : text.Value(name, {{"reason", reason}});
    }

    // 2027-01-02 12:00 UTC.
    TestClock clock{sys_days(year(2027) / 1 / 2) + hours(12)};
    TempFolder folder;
    ServiceInProcess service{"sqlite:" + (folder.path() / "links.db").string(), Settings()};
    std::string code;
};

// Browsers count, the in-app ones where people read included; crawlers, previews and programs
// do not. Each comes from a client of its own, so that no repeat is in play.
TEST_F(ShareCounting, PeopleCountAndCrawlersAndPreviewsDoNot)
{
    struct Agent
    {
        std::string userAgent;
        bool counted;
    };
    const std::vector<Agent> agents = {
        {std::string(Firefox), true},
        {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
         "Chrome/126.0.0.0 Safari/537.36",
         true},
        {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_5 like Mac OS X) AppleWebKit/605.1.15 (KHTML, "
         "like Gecko) Version/17.5 Mobile/15E148 Safari/604.1",
         true},
        {"Mozilla/5.0 (Linux; Android 14; V2309A) AppleWebKit/537.36 (KHTML, like Gecko) "
         "Version/4.0 Chrome/116.0.0.0 Mobile Safari/537.36 XWEB/1160065 MMWEBSDK/20240301 "
         "MicroMessenger/8.0.48.2580(0x28003036) WeChat/arm64 Weixin NetType/WIFI Language/zh_CN",
         true},
        {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_4 like Mac OS X) AppleWebKit/605.1.15 (KHTML, "
         "like Gecko) Mobile/15E148 QQ/9.0.35.616 V1_IPH_SQ_9.0.35_1_APP_A Pixel/1179",
         true},
        {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_4 like Mac OS X) AppleWebKit/605.1.15 (KHTML, "
         "like Gecko) Mobile/15E148 Weibo (iPhone15,2__weibo__14.4.2__iphone__os17.4)",
         true},
        {"Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)", false},
        {"Mozilla/5.0 (compatible; bingbot/2.0; +http://www.bing.com/bingbot.htm)", false},
        {"facebookexternalhit/1.1 (+http://www.facebook.com/externalhit_uatext.php)", false},
        {"TelegramBot (like TwitterBot)", false},
        {"WhatsApp/2.23.20.0", false},
        {"Slackbot-LinkExpanding 1.0 (+https://api.slack.com/robots)", false},
        {"Mozilla/5.0 (compatible; Discordbot/2.0; +https://discordapp.com)", false},
        {"curl/8.5.0", false},
        {"", false}, // every browser names itself
    };
    int counted = 0;
    int robots = 0;
    for (std::size_t i = 0; i < agents.size(); ++i) {
        SCOPED_TRACE(agents[i].userAgent);
        EXPECT_EQ(Follow("198.51.100." + std::to_string(i + 1), agents[i].userAgent), 302);
        (agents[i].counted ? counted : robots) += 1;
        EXPECT_EQ(Metric("vantrel_share_clicks_total"), counted);
        EXPECT_EQ(Metric("vantrel_share_uncounted_clicks_total", "robot"), robots);
    }
    EXPECT_EQ(Stored(), static_cast<std::uint64_t>(counted));
}

TEST_F(ShareCounting, HeadAndPrefetchAreNotCounted)
{
    const std::string head = service.Exchange("HEAD /" + code +
                                              " HTTP/1.1\r\nHost: x\r\nX-Forwarded-For: "
                                              "198.51.100.1\r\nUser-Agent: " +
                                              std::string(Firefox) + "\r\n\r\n");
    EXPECT_EQ(StatusOf(head), 302);
    EXPECT_EQ(Metric("vantrel_share_uncounted_clicks_total", "head"), 1);
    for (const std::string_view header :
         {"Purpose: prefetch\r\n", "Sec-Purpose: prefetch\r\n",
          "Sec-Purpose: prefetch;prerender\r\n", "Sec-Purpose: Prefetch; anonymous-client-ip\r\n"})
        EXPECT_EQ(Follow("198.51.100.2", Firefox, header), 302) << header;
    EXPECT_EQ(Metric("vantrel_share_uncounted_clicks_total", "prefetch"), 4);
    EXPECT_EQ(Stored(), 0U);
    // The same client then opening it counts: what was left out left nothing behind.
    EXPECT_EQ(Follow("198.51.100.2", Firefox), 302);
    EXPECT_EQ(Stored(), 1U);
}

// The same client (the address the trusted proxy names, and its agent) within ten minutes of
// its counted click is one click; a moment later it counts again.
TEST_F(ShareCounting, ARepeatWithinTenMinutesCountsOnce)
{
    Follow("198.51.100.1", Firefox);
    clock.advance(minutes(5));
    Follow("198.51.100.1", Firefox);
    clock.advance(minutes(5) - seconds(1));
    Follow("198.51.100.1", Firefox); // 9:59 after the counted one
    EXPECT_EQ(Stored(), 1U);
    EXPECT_EQ(Metric("vantrel_share_uncounted_clicks_total", "repeat"), 2);

    Follow("198.51.100.1", std::string(Firefox) + " other"); // another agent at the address
    Follow("198.51.100.99", Firefox);                        // another address
    // Beside the proxy, the peer itself would be the client: the header is not trusted.
    EXPECT_EQ(StatusOf(service.Get(
                  "/" + code, "203.0.113.5",
                  "X-Forwarded-For: 198.51.100.1\r\nUser-Agent: " + std::string(Firefox) + "\r\n")),
              302);
    EXPECT_EQ(Stored(), 4U);

    clock.advance(seconds(1)); // ten minutes after the first
    Follow("198.51.100.1", Firefox);
    EXPECT_EQ(Stored(), 5U);
    EXPECT_EQ(Metric("vantrel_share_uncounted_clicks_total", "repeat"), 2);
}

TEST_F(ShareCounting, ClicksAreCountedByTheUtcDay)
{
    clock.advance(hours(11) + minutes(59)); // 23:59 UTC
    Follow("198.51.100.1", Firefox);
    clock.advance(minutes(2)); // 00:01 the next day
    Follow("198.51.100.2", Firefox);
    Follow("198.51.100.3", Firefox);
    EXPECT_EQ(Stored(), 3U);
    const sys_days first = year(2027) / 1 / 2;
    EXPECT_EQ(service.store().dailyClicks(code, first - days(29)),
              (std::vector<Share::ClicksOnDay>{{first, 1}, {first + days(1), 2}}));
    const std::string json = BodyOf(service.Get("/" + code + "+.json"));
    EXPECT_NE(
        json.find("{\"day\":\"2027-01-02\",\"clicks\":1},{\"day\":\"2027-01-03\",\"clicks\":2}]"),
        std::string::npos)
        << json;
}

// The store down: redirects of codes kept in memory go on, their clicks wait, and once the store
// is back every one of them is written.
TEST(ShareCountingOutage, ClicksWaitForTheStoreAndAreAllWritten)
{
    TestStore store(StoreKind::Postgres, TestStore::Server::Own);
    InProcessSettings settings;
    ServiceInProcess service(store.address(), settings);
    const std::string code =
        CodeOf(ShortUrlOf(service.Get(ShortenPath("https://item.taobao.com/item.htm?id=1"))),
               "https://s.vantrel.example");
    ASSERT_FALSE(code.empty());
    const auto follow = [&](int client) {
        return StatusOf(service.Get("/" + code, "198.51.100." + std::to_string(client),
                                    "User-Agent: " + std::string(Firefox) + "\r\n"));
    };
    EXPECT_EQ(follow(1), 302);
    ASSERT_TRUE(service.CatchUp());

    store.server()->Stop();
    for (int client = 2; client <= 11; ++client)
        EXPECT_EQ(follow(client), 302);
    EXPECT_FALSE(service.CatchUp());
    EXPECT_FALSE(service.CatchUp());
    store.server()->Start();
    const auto deadline = steady_clock::now() + seconds(10);
    while (!service.CatchUp() && steady_clock::now() < deadline)
        std::this_thread::sleep_for(milliseconds(50));
    EXPECT_EQ(store.Value("SELECT sum(clicks) FROM clicks WHERE code = $1", code), "11");
}

} // namespace

namespace {

// Stopping while the store is down: the clicks left wait a few seconds for it to come back.
TEST(ShareCountingOutage, StoppingWaitsAMomentForTheStoreToWriteWhatIsLeft)
{
    TestStore store(StoreKind::Postgres, TestStore::Server::Own);
    auto service = std::make_unique<ServiceInProcess>(store.address());
    const std::string code =
        CodeOf(ShortUrlOf(service->Get(ShortenPath("https://item.taobao.com/item.htm?id=1"))),
               "https://s.vantrel.example");
    ASSERT_FALSE(code.empty());
    const auto follow = [&](int client) {
        return StatusOf(service->Get("/" + code, "198.51.100." + std::to_string(client),
                                     "User-Agent: " + std::string(Firefox) + "\r\n"));
    };
    EXPECT_EQ(follow(0), 302); // the code kept in memory from now on
    store.server()->Stop();
    for (int client = 1; client <= 5; ++client)
        EXPECT_EQ(follow(client), 302);
    EXPECT_FALSE(service->CatchUp());
    std::thread back([&] {
        std::this_thread::sleep_for(milliseconds(1500));
        store.server()->Start();
    });
    service.reset();
    back.join();
    EXPECT_EQ(store.Value("SELECT sum(clicks) FROM clicks WHERE code = $1", code), "6");
}

} // namespace

// A code not yet in memory is looked up away from the connection (a Lookup), one in memory is
// answered at once: a click counts, and a crawler's does not, whichever way its link came.
TEST_F(ShareCounting, ClicksCountAlikeFromTheStoreAndFromMemory)
{
    const std::string other =
        CodeOf(ShortUrlOf(service.Get(ShortenPath("https://item.taobao.com/item.htm?id=2"))),
               "https://s.vantrel.example");
    ASSERT_FALSE(other.empty());
    const auto ask = [&](const std::string& asked, std::string_view client,
                         std::string_view userAgent) {
        Share::Request request{boost::beast::http::verb::get, "/" + asked, 11};
        request.set(boost::beast::http::field::host, "x");
        request.set("X-Forwarded-For", client);
        request.set(boost::beast::http::field::user_agent, userAgent);
        return service.handler().handle(request,
                                        {
                                            .peer = boost::asio::ip::make_address("127.0.0.1"),
                                            .bodyFollows = false,
                                            .mayStayOpen = true,
                                            .started = steady_clock::now(),
                                        });
    };
    const auto lookedUp = [&](Share::Answer&& answer) {
        const auto* lookup = std::get_if<Share::Lookup>(&answer);
        if (!lookup)
            throw std::runtime_error("answered from memory before it was followed");
        return service.handler().lookUp(*lookup);
    };
    constexpr std::string_view Crawler = "Googlebot/2.1 (+http://www.google.com/bot.html)";

    // The first of each code asks the store: the link comes back through the lookup.
    EXPECT_TRUE(
        std::holds_alternative<Share::Redirect>(lookedUp(ask(code, "198.51.100.1", Firefox))));
    EXPECT_TRUE(
        std::holds_alternative<Share::Redirect>(lookedUp(ask(other, "198.51.100.2", Crawler))));
    EXPECT_EQ(Stored(), 1U);
    EXPECT_EQ(service.store().record(other).value().clicks, 0U);

    // Now in memory: answered at once, and counted all the same.
    EXPECT_TRUE(std::holds_alternative<Share::Redirect>(ask(code, "198.51.100.3", Firefox)));
    EXPECT_TRUE(std::holds_alternative<Share::Redirect>(ask(code, "198.51.100.4", Crawler)));
    EXPECT_EQ(Stored(), 2U);
    EXPECT_EQ(Metric("vantrel_share_clicks_total"), 2);
    EXPECT_EQ(Metric("vantrel_share_uncounted_clicks_total", "robot"), 2);
}

// Disabled while its lookup waited for the store: gone, and no click.
TEST_F(ShareCounting, ACodeDisabledWhileItsLookupWaitsIsGoneAndNotCounted)
{
    Share::Request request{boost::beast::http::verb::get, "/" + code, 11};
    request.set(boost::beast::http::field::host, "x");
    request.set(boost::beast::http::field::user_agent, Firefox);
    Share::Answer answer =
        service.handler().handle(request, {
                                              .peer = boost::asio::ip::make_address("198.51.100.7"),
                                              .bodyFollows = false,
                                              .mayStayOpen = true,
                                              .started = steady_clock::now(),
                                          });
    const auto* lookup = std::get_if<Share::Lookup>(&answer);
    ASSERT_NE(lookup, nullptr);
    const std::string codes[] = {code};
    ASSERT_EQ(service.store().setDisabled(codes, true, "while it was looked up").size(), 1U);
    ASSERT_TRUE(service.CatchUp());
    Share::Answer looked = service.handler().lookUp(*lookup);
    const auto* response = std::get_if<Share::Response>(&looked);
    ASSERT_NE(response, nullptr) << "redirected to a disabled link";
    EXPECT_EQ(response->result_int(), 410U);
    EXPECT_EQ(Stored(), 0U);
    EXPECT_EQ(Metric("vantrel_share_clicks_total"), 0);
}
