// Limits against abuse as the running service applies them: the options that set the limit on
// new links, and the cap on open connections and who gives way at it, which only sockets show.

#include "PrometheusText.h"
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

// The options reach the limits: --create-burst per client, and --trusted-proxy naming whose
// X-Forwarded-For counts. How the limits answer is the handler's tests'.
TEST(ShareLimits, TheOptionsSetTheLimitOnNewLinks)
{
    RunningService service({"--trusted-proxy", "127.0.0.1", "--create-burst", "1"});
    auto client = service.Client();
    const std::pair<const char*, int> asked[] = {
        {"203.0.113.10", 200}, {"203.0.113.10", 429}, {"198.51.100.20", 200}};
    for (int i = 0; const auto& [from, status] : asked) {
        const auto answer = client.Get(ShortenPath(ItemLink(++i)), From(from));
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, status) << from;
    }
}

// An IPv6 client's /56 and /48 take their own bursts from the command line, and --create-rate 0
// lifts every level, as it did before the larger networks had options of their own.
TEST(ShareLimits, TheLargerNetworksTakeTheirOwnLimits)
{
    struct Case
    {
        const char* what;
        std::vector<std::string> options;
        std::vector<std::pair<const char*, int>> asked;
    };
    const std::vector<Case> cases = {
        {"a /56 of 2 and a /48 of 3 beside a /64 of 10",
         {"--create-burst", "10", "--create-rate-56", "1", "--create-burst-56", "2",
          "--create-rate-48", "1", "--create-burst-48", "3"},
         {{"2001:db8:1:100::1", 200},
          {"2001:db8:1:101::1", 200},   // another /64 of the same /56
          {"2001:db8:1:102::1", 429},   // the /56 spent
          {"2001:db8:1:200::1", 200},   // another /56 of the same /48
          {"2001:db8:1:300::1", 429},   // the /48 spent
          {"2001:db8:2:100::1", 200}}}, // another /48
        {"no limit per client",
         {"--create-rate", "0", "--create-burst-56", "1", "--create-burst-48", "1"},
         {{"2001:db8:1:100::1", 200}, {"2001:db8:1:101::1", 200}, {"2001:db8:1:102::1", 200}}},
    };
    for (const Case& one : cases) {
        SCOPED_TRACE(one.what);
        std::vector<std::string> options = {"--trusted-proxy", "127.0.0.1"};
        options.insert(options.end(), one.options.begin(), one.options.end());
        RunningService service(options);
        auto client = service.Client();
        for (int i = 0; const auto& [from, status] : one.asked) {
            const auto answer = client.Get(ShortenPath(ItemLink(++i)), From(from));
            ASSERT_TRUE(answer);
            EXPECT_EQ(answer->status, status) << from;
        }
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

// At the cap a newcomer is let in and the connection that has waited longest for a head gives way,
// then the one idle longest between requests; one address holds its share of the slots.
TEST(ShareLimits, AtTheCapTheLongestWaitingGiveWayAndOneAddressHoldsItsShare)
{
    constexpr int Cap = 20;
    RunningService service({"--max-connections", std::to_string(Cap), "--header-timeout", "60"});
    // Each from an address of its own, a moment apart, so that their waits are in order.
    const auto from = [](int i) { return "127.0.0." + std::to_string(10 + i); };
    std::vector<std::unique_ptr<RawConnection>> connections;
    for (int i = 0; i < 50; ++i) {
        connections.push_back(std::make_unique<RawConnection>(service.port(), from(i).c_str()));
        ASSERT_TRUE(connections.back()->connected()) << i;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    EXPECT_EQ(ClosedCount(connections, 50 - Cap, std::chrono::seconds(5)), 50 - Cap);
    // The first ones, and no more than those a moment later.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(connections[i]->ClosedWithin(std::chrono::milliseconds(0)), i < 50 - Cap) << i;

    // The ones kept are answered, and then idle in the order they were answered.
    std::vector<std::unique_ptr<RawConnection>> kept(
        std::make_move_iterator(connections.begin() + (50 - Cap)),
        std::make_move_iterator(connections.end()));
    connections.clear();
    for (auto& connection : kept) {
        connection->Send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_EQ(StatusOf(connection->ReadResponse()), 200);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A newcomer is served; the one idle longest is closed for it.
    EXPECT_EQ(StatusOf(RawExchange(
                  service.port(), "GET /healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")),
              200);
    EXPECT_TRUE(kept.front()->ClosedWithin(std::chrono::seconds(5)));
    for (std::size_t i = 1; i < kept.size(); ++i) {
        kept[i]->Send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_EQ(StatusOf(kept[i]->ReadResponse()), 200) << i;
    }

    // One address holds a tenth of the slots, 2 of 20: one of three from it is closed at once,
    // the other two served. Which one depends on which thread's acceptor took each first.
    std::vector<std::unique_ptr<RawConnection>> same;
    for (int i = 0; i < 3; ++i)
        same.push_back(std::make_unique<RawConnection>(service.port(), "127.0.0.200"));
    EXPECT_EQ(ClosedCount(same, 1, std::chrono::seconds(5)), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (int i = 0; i < 3; ++i) {
        if (same[i]->ClosedWithin(std::chrono::milliseconds(0)))
            continue;
        same[i]->Send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_EQ(StatusOf(same[i]->ReadResponse()), 200) << i;
    }
    const auto metrics = service.Client().Get("/metrics");
    ASSERT_TRUE(metrics);
    const PrometheusText text(metrics->body);
    EXPECT_EQ(text.Value("vantrel_share_refused_connections_total", {{"reason", "per_client"}}), 1);
    EXPECT_EQ(text.Value("vantrel_share_refused_connections_total", {{"reason", "full"}}), 0);
    // 30 of the first, one for the newcomer (gone since), one for the address's second, one for
    // this scrape.
    EXPECT_EQ(text.Value("vantrel_share_evicted_connections_total"), 50 - Cap + 3);
}

} // namespace
