// Limits against abuse: new links per client (a token bucket keyed by the client's address, taken
// from X-Forwarded-For only behind a trusted proxy) and the cap on open connections. Redirects
// and everyone else go on meanwhile.

#include "RunningService.h"
#include "ShareClient.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

std::string ItemLink(int id)
{
    return "https://item.taobao.com/item.htm?id=" + std::to_string(id);
}

httplib::Headers From(const std::string& client)
{
    return {{"X-Forwarded-For", client}};
}

// One client creating 1,000 links within about a second: after its burst it gets 429 with
// Retry-After and no short link, while another client's creations and every redirect go on.
TEST(ShareLimits, OneClientCreatingTooFastIsToldToWaitAndNobodyElseIs)
{
    constexpr int Burst = 20;
    constexpr int PerMinute = 30;
    RunningService service({"--trusted-proxy", "127.0.0.1", "--create-rate",
                            std::to_string(PerMinute), "--create-burst", std::to_string(Burst)});
    auto greedy = service.Client();
    auto other = service.Client();
    auto follower = service.Client();
    for (auto* client : {&greedy, &other, &follower})
        client->set_keep_alive(true);
    const std::string greedyAddress = "203.0.113.10";
    const std::string otherAddress = "198.51.100.20";

    const auto kept = other.Get(ShortenPath(ItemLink(1)), From(otherAddress));
    ASSERT_TRUE(kept);
    ASSERT_EQ(kept->status, 200);
    const auto shortUrl = ShortUrlOf(kept->body);
    ASSERT_TRUE(shortUrl);
    const std::string code = "/" + shortUrl->substr(shortUrl->rfind('/') + 1);

    const auto start = Clock::now();
    int created = 0;
    int limited = 0;
    int otherCreated = 1;
    for (int i = 0; i < 1000; ++i) {
        const auto answer = greedy.Get(ShortenPath(ItemLink(1000 + i)), From(greedyAddress));
        ASSERT_TRUE(answer) << i;
        if (i < Burst) {
            EXPECT_EQ(answer->status, 200) << i;
        }
        if (answer->status == 200) {
            ++created;
            EXPECT_TRUE(ShortUrlOf(answer->body)) << i;
        } else {
            ASSERT_EQ(answer->status, 429) << i;
            ++limited;
            // The next token is at most one refill interval (60 s / 30 = 2 s) away.
            const std::string retryAfter = answer->get_header_value("Retry-After");
            ASSERT_FALSE(retryAfter.empty()) << i;
            const int seconds = std::stoi(retryAfter);
            EXPECT_GE(seconds, 1);
            EXPECT_LE(seconds, 60 / PerMinute);
            EXPECT_EQ(answer->body.find("shorturl"), std::string::npos);
            EXPECT_NE(answer->body.find("请求太频繁"), std::string::npos);
        }
        if (i % 100 == 50) {
            const auto others = other.Get(ShortenPath(ItemLink(5000 + i)), From(otherAddress));
            ASSERT_TRUE(others);
            EXPECT_EQ(others->status, 200) << "the other client at " << i;
            otherCreated += others->status == 200;
            for (const auto& who : {greedyAddress, otherAddress}) {
                const auto redirect = follower.Get(code, From(who));
                ASSERT_TRUE(redirect);
                EXPECT_EQ(redirect->status, 302) << "a redirect for " << who << " at " << i;
            }
        }
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    // The burst, and what refilled at 30 a minute while the loop ran; nothing more.
    EXPECT_GE(created, Burst);
    EXPECT_LE(created, Burst + static_cast<int>(elapsed * PerMinute / 60) + 1);
    EXPECT_EQ(created + limited, 1000);
    EXPECT_EQ(otherCreated, 1 + 10);

    // Once told to wait, waiting as told is enough.
    const auto refused = greedy.Get(ShortenPath(ItemLink(9999)), From(greedyAddress));
    ASSERT_TRUE(refused);
    if (refused->status == 429) {
        std::this_thread::sleep_for(
            std::chrono::seconds(std::stoi(refused->get_header_value("Retry-After"))));
    }
    const auto again = greedy.Get(ShortenPath(ItemLink(9999)), From(greedyAddress));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200);
}

struct ForwardedCase
{
    const char* situation;
    std::vector<std::string> options;
    std::vector<int> statuses; // of creations from four different X-Forwarded-For addresses
};

// X-Forwarded-For from a peer that is no trusted proxy is the client's own say and is ignored:
// all four share the peer's bucket. Behind a trusted proxy each address has its own.
TEST(ShareLimits, ForwardedForCountsOnlyFromATrustedProxy)
{
    const std::vector<ForwardedCase> cases = {
        {"untrusted peer", {"--create-burst", "3"}, {200, 200, 200, 429}},
        {"trusted proxy elsewhere",
         {"--create-burst", "3", "--trusted-proxy", "10.0.0.1"},
         {200, 200, 200, 429}},
        {"trusted peer",
         {"--create-burst", "3", "--trusted-proxy", "127.0.0.1"},
         {200, 200, 200, 200}},
        {"trusted peer's network",
         {"--create-burst", "3", "--trusted-proxy", "127.0.0.0/8"},
         {200, 200, 200, 200}},
    };
    for (const ForwardedCase& forwarded : cases) {
        SCOPED_TRACE(forwarded.situation);
        RunningService service(forwarded.options);
        auto client = service.Client();
        std::vector<int> statuses;
        for (int i = 0; i < 4; ++i) {
            const auto answer =
                client.Get(ShortenPath(ItemLink(i)), From("192.0.2." + std::to_string(i + 1)));
            ASSERT_TRUE(answer);
            statuses.push_back(answer->status);
        }
        EXPECT_EQ(statuses, forwarded.statuses);
    }
}

// How many of `connections` the service has closed, waiting up to `limit` for `expected`.
int ClosedCount(std::vector<std::unique_ptr<RawConnection>>& connections, int expected,
                std::chrono::milliseconds limit)
{
    const auto deadline = Clock::now() + limit;
    int closed = 0;
    do {
        closed = 0;
        for (auto& connection : connections)
            closed += connection->ClosedWithin(std::chrono::milliseconds(0));
        if (closed >= expected)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (Clock::now() < deadline);
    return closed;
}

TEST(ShareLimits, ConnectionsBeyondTheCapAreClosedAndTheRestServed)
{
    constexpr int Cap = 20;
    RunningService service({"--max-connections", std::to_string(Cap), "--header-timeout", "60"});
    std::vector<std::unique_ptr<RawConnection>> connections;
    for (int i = 0; i < 50; ++i) {
        connections.push_back(std::make_unique<RawConnection>(service.port()));
        ASSERT_TRUE(connections.back()->connected()) << i;
    }
    EXPECT_EQ(ClosedCount(connections, 50 - Cap, std::chrono::seconds(5)), 50 - Cap);
    // And no more than those, a moment later.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(ClosedCount(connections, 50, std::chrono::milliseconds(0)), 50 - Cap);

    // The ones taken are answered, and kept.
    std::vector<std::unique_ptr<RawConnection>> taken;
    for (auto& connection : connections) {
        if (!connection->ClosedWithin(std::chrono::milliseconds(0)))
            taken.push_back(std::move(connection));
    }
    ASSERT_EQ(taken.size(), static_cast<std::size_t>(Cap));
    for (auto& connection : taken) {
        connection->Send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_EQ(StatusOf(connection->ReadResponse()), 200);
    }
    // Still full: a newcomer is closed without an answer.
    EXPECT_EQ(RawExchange(service.port(), "GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n"), "");

    // Once some go, newcomers are served again.
    taken.resize(Cap / 2);
    int status = 0;
    for (int attempt = 0; attempt < 50 && status != 200; ++attempt) {
        status = StatusOf(RawExchange(
            service.port(), "GET /healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
            std::chrono::seconds(2)));
        if (status != 200)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(status, 200);
    for (auto& connection : taken) {
        connection->Send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_EQ(StatusOf(connection->ReadResponse()), 200);
    }
}

} // namespace
