// One client that trickles a request head a byte at a time on a thousand connections at once,
// against the default options: redirects of another client stay quick, and each slow one is
// dropped once the header timeout has passed since it connected, however steadily it keeps
// sending.

#include "PrometheusText.h"
#include "RunningService.h"
#include "ShareClient.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int SlowClients = 1000;
constexpr int HeaderTimeoutSeconds = 10; // the default

// Connections from `from` that each send the next byte of an endless head every half second,
// until the service closes them, on a thread of their own.
class Tricklers
{
public:
    Tricklers(int port, const char* from, int count)
    {
        for (int i = 0; i < count; ++i) {
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in source{};
            source.sin_family = AF_INET;
            inet_pton(AF_INET, from, &source.sin_addr);
            if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
                close(fd);
                break;
            }
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<std::uint16_t>(port));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                if (fd >= 0)
                    close(fd);
                break;
            }
            fcntl(fd, F_SETFL, O_NONBLOCK);
            sockets_.push_back(fd);
        }
        open_ = static_cast<int>(sockets_.size());
        thread_ = std::thread([this] { Run(); });
    }
    ~Tricklers()
    {
        stop_ = true;
        thread_.join();
        for (const int fd : sockets_) {
            if (fd >= 0)
                close(fd);
        }
    }
    Tricklers(const Tricklers&) = delete;
    Tricklers& operator=(const Tricklers&) = delete;

    int connected() const { return static_cast<int>(sockets_.size()); }
    int open() const { return open_; }

private:
    void Run()
    {
        static const std::string Head =
            "GET /abcdefg HTTP/1.1\r\nHost: x\r\nX-Slow: " + std::string(4096, 'a');
        std::vector<bool> closed(sockets_.size(), false);
        for (std::size_t at = 0; !stop_ && at < Head.size(); ++at) {
            for (std::size_t i = 0; i < sockets_.size(); ++i) {
                if (closed[i])
                    continue;
                char byte;
                const ssize_t got = recv(sockets_[i], &byte, 1, 0);
                const bool gone = got == 0 ||
                                  (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK) ||
                                  send(sockets_[i], &Head[at], 1, MSG_NOSIGNAL) != 1;
                if (gone) {
                    closed[i] = true;
                    --open_;
                }
            }
            for (int wait = 0; wait < 5 && !stop_; ++wait)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    std::vector<int> sockets_;
    std::atomic<int> open_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The soft limit on open files raised for a thousand sockets; false when the hard one is lower.
bool RaiseOpenFileLimit(rlim_t needed)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    if (limit.rlim_cur >= needed)
        return true;
    if (limit.rlim_max < needed)
        return false;
    limit.rlim_cur = needed;
    return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

TEST(ShareSlowClients, TricklingHeadsDoNotHoldUpRedirectsAndAreDropped)
{
    if (!RaiseOpenFileLimit(SlowClients + 256))
        GTEST_SKIP() << "the hard limit on open files is below " << SlowClients + 256;
    RunningService service;
    auto client = service.Client();
    client.set_keep_alive(true);
    const auto created = client.Get(ShortenPath("https://item.taobao.com/item.htm?id=42"));
    ASSERT_TRUE(created);
    const std::string code = "/" + CodeOf(ShortUrlOf(created->body), service.base());
    ASSERT_NE(code, "/") << created->body;

    const auto connecting = Clock::now();
    // One address: a thousand is the share of the slots it may hold.
    Tricklers slow(service.port(), "127.0.0.2", SlowClients);
    ASSERT_EQ(slow.connected(), SlowClients);
    const auto openConnections = [&] {
        const auto answer = client.Get("/metrics");
        return answer ? PrometheusText(answer->body).Value("vantrel_share_open_connections") : -1;
    };
    // Connected is not yet accepted: on a busy machine the service takes a moment for them all.
    for (int wait = 0; wait < 50 && openConnections() < SlowClients + 1; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(openConnections(), SlowClients + 1);

    std::vector<double> latencies;
    for (int i = 0; i < 300; ++i) {
        const auto start = Clock::now();
        const auto redirect = client.Get(code);
        latencies.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        ASSERT_TRUE(redirect) << i;
        ASSERT_EQ(redirect->status, 302) << i;
    }
    // They were all there while the redirects were measured.
    EXPECT_EQ(openConnections(), SlowClients + 1);
    EXPECT_EQ(slow.open(), SlowClients);
    std::sort(latencies.begin(), latencies.end());
    const double p99 = latencies[latencies.size() * 99 / 100 - 1];
    RecordProperty("redirect_p99_ms", std::to_string(p99));
    EXPECT_LT(p99, 50.0) << "p99 of redirects with " << SlowClients << " slow clients, in ms";

    // Still sending, and dropped all the same once the timeout has passed.
    const auto deadline = connecting + std::chrono::seconds(HeaderTimeoutSeconds + 10);
    while (slow.open() > 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(slow.open(), 0);
    const auto after = client.Get("/metrics");
    ASSERT_TRUE(after);
    const PrometheusText metrics(after->body);
    EXPECT_EQ(metrics.Value("vantrel_share_header_timeouts_total"), SlowClients);
    EXPECT_EQ(metrics.Value("vantrel_share_open_connections"), 1); // this client's
}

} // namespace
