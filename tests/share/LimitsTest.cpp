// Limits against abuse as the running service applies them: the options that set the limit on
// new links, and the cap on open connections, which only sockets show.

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
