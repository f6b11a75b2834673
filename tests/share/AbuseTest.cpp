// One client doing what an attacker would against a service with its default options, on real
// sockets, while another client's redirects are timed: the others must see no error and stay
// quick. Each abuser comes from a loopback address of its own (127.0.0.2 and on), the measuring
// client from 127.0.0.1, as clients on the internet have addresses of their own.

#include "OpenFileLimit.h"
#include "PrometheusText.h"
#include "RunningService.h"
#include "ShareClient.h"
#include "StoreFile.h"
#include "SystemAllocator.h"
#include "TestStore.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <random>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Redirects as another client saw them.
struct Measured
{
    std::vector<double> milliseconds;
    int errors = 0; // anything but the 302, or no answer

    double p99() const
    {
        if (milliseconds.empty())
            return 0;
        std::vector<double> sorted = milliseconds;
        std::sort(sorted.begin(), sorted.end());
        return sorted[std::max<std::size_t>(1, sorted.size() * 99 / 100) - 1];
    }
};

std::string RedirectRequest(const std::string& code, bool close = false)
{
    return "GET /" + code + " HTTP/1.1\r\nHost: x\r\n" + (close ? "Connection: close\r\n" : "") +
           "\r\n";
}

// `count` redirects to `code` on one kept-alive connection, a new one after a failure.
Measured KeptAliveRedirects(int port, const std::string& code, int count)
{
    Measured measured;
    auto connection = std::make_unique<RawConnection>(port);
    for (int i = 0; i < count; ++i) {
        const auto start = Clock::now();
        connection->Send(RedirectRequest(code));
        const int status = StatusOf(connection->ReadResponse(5s));
        measured.milliseconds.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (status != 302) {
            ++measured.errors;
            connection = std::make_unique<RawConnection>(port);
        }
    }
    return measured;
}

// `count` redirects to `code`, each on a connection of its own, `pause` apart, as curl makes them.
Measured FreshRedirects(int port, const std::string& code, int count,
                        std::chrono::milliseconds pause = 0ms)
{
    Measured measured;
    for (int i = 0; i < count; ++i) {
        const auto start = Clock::now();
        const int status = StatusOf(RawExchange(port, RedirectRequest(code, true), 5s));
        measured.milliseconds.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        measured.errors += status != 302;
        std::this_thread::sleep_for(pause);
    }
    return measured;
}

PrometheusText Scrape(const RunningService& service)
{
    const auto answer = service.Client().Get("/metrics");
    if (!answer || answer->status != 200)
        throw std::runtime_error("no metrics");
    return PrometheusText(answer->body);
}

// A code of a link made and followed once, so that what is kept in memory knows it.
std::string FollowedCode(const RunningService& service)
{
    auto client = service.Client();
    const auto created = client.Get(ShortenPath("https://item.taobao.com/item.htm?id=42"));
    if (!created || created->status != 200)
        throw std::runtime_error("no link made");
    const std::string code = CodeOf(ShortUrlOf(created->body), service.base());
    const auto followed = client.Get("/" + code);
    if (!followed || followed->status != 302)
        throw std::runtime_error("the link made does not redirect");
    return code;
}

// How many of `connections` the service has closed.
int Closed(std::vector<std::unique_ptr<RawConnection>>& connections)
{
    int closed = 0;
    for (auto& connection : connections)
        closed += connection->ClosedWithin(0ms);
    return closed;
}

// Waits until `connections` are all taken by the service (its gauge says `open`), a bounded time.
bool WaitForOpen(const RunningService& service, double open)
{
    for (int wait = 0; wait < 100; ++wait) {
        if (Scrape(service).Value("vantrel_share_open_connections") >= open)
            return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

// Room for `files` descriptors in this process; the service raises its own limit.
bool RoomForFiles(std::uint64_t files)
{
    return Share::RaiseOpenFileLimitTo(files) >= files;
}

TEST(ShareAbuse, IdleKeptAliveConnectionsFromOneAddressLeaveOthersServed)
{
    constexpr int Idle = 1000;
    if (!RoomForFiles(Idle + 256))
        GTEST_SKIP() << "the hard limit on open files is below " << Idle + 256;
    RunningService service;
    const std::string code = FollowedCode(service);

    // One redirect each, then nothing: idle between requests until the keep-alive timeout.
    std::vector<std::unique_ptr<RawConnection>> idle;
    for (int i = 0; i < Idle; ++i) {
        idle.push_back(std::make_unique<RawConnection>(service.port(), "127.0.0.2"));
        idle.back()->Send(RedirectRequest(code));
        ASSERT_EQ(StatusOf(idle.back()->ReadResponse()), 302) << i;
    }
    // The address holds its share of the slots (a tenth of 10,000): one more is closed at once.
    RawConnection beyond(service.port(), "127.0.0.2");
    EXPECT_TRUE(beyond.ClosedWithin(5s));

    const Measured keptAlive = KeptAliveRedirects(service.port(), code, 300);
    const Measured fresh = FreshRedirects(service.port(), code, 50);
    RecordProperty("kept_alive_p99_ms", std::to_string(keptAlive.p99()));
    RecordProperty("fresh_p99_ms", std::to_string(fresh.p99()));
    EXPECT_EQ(keptAlive.errors, 0);
    EXPECT_EQ(fresh.errors, 0);
    EXPECT_LT(keptAlive.p99(), 50.0 * SanitizerSlowdown);
    EXPECT_LT(fresh.p99(), 50.0 * SanitizerSlowdown);

    const PrometheusText metrics = Scrape(service);
    EXPECT_EQ(metrics.Value("vantrel_share_refused_connections_total", {{"reason", "per_client"}}),
              1);
    EXPECT_EQ(metrics.Value("vantrel_share_refused_connections_total", {{"reason", "full"}}), 0);
    EXPECT_EQ(metrics.Value("vantrel_share_evicted_connections_total"), 0);
    // Nobody gave way for them: the idle ones are all still there.
    EXPECT_EQ(Closed(idle), 0);
}

TEST(ShareAbuse, SilentConnectionsThatReconnectWhenDroppedLeaveOthersServed)
{
    constexpr int Silent = 1000;
    if (!RoomForFiles(Silent + 256))
        GTEST_SKIP() << "the hard limit on open files is below " << Silent + 256;
    RunningService service;
    const std::string code = FollowedCode(service);

    std::vector<std::unique_ptr<RawConnection>> silent;
    for (int i = 0; i < Silent; ++i)
        silent.push_back(std::make_unique<RawConnection>(service.port(), "127.0.0.3"));
    ASSERT_TRUE(WaitForOpen(service, Silent));
    // Past the header timeout (10 s) each is dropped, and comes back at once.
    std::atomic<bool> stop = false;
    std::atomic<int> reconnected = 0;
    std::jthread abuser([&] {
        while (!stop) {
            for (auto& connection : silent) {
                if (connection->ClosedWithin(0ms)) {
                    connection = std::make_unique<RawConnection>(service.port(), "127.0.0.3");
                    ++reconnected;
                }
            }
            std::this_thread::sleep_for(20ms);
        }
    });
    const auto until = Clock::now() + 12s;
    Measured fresh;
    while (Clock::now() < until) {
        const Measured some = FreshRedirects(service.port(), code, 10, 20ms);
        fresh.milliseconds.insert(fresh.milliseconds.end(), some.milliseconds.begin(),
                                  some.milliseconds.end());
        fresh.errors += some.errors;
    }
    stop = true;
    abuser.join();
    RecordProperty("fresh_p99_ms", std::to_string(fresh.p99()));
    RecordProperty("requests", std::to_string(fresh.milliseconds.size()));
    EXPECT_GE(reconnected, Silent) << "the silent connections were not dropped in 12 s";
    EXPECT_EQ(fresh.errors, 0) << "of " << fresh.milliseconds.size();
    EXPECT_LT(fresh.p99(), 50.0 * SanitizerSlowdown);
    EXPECT_GE(Scrape(service).Value("vantrel_share_header_timeouts_total"), Silent);
}

TEST(ShareAbuse, NineThousandConnectionsFromOneAddressHoldOnlyItsShare)
{
    constexpr int Tried = 9000;
    constexpr int Held = 1000; // a tenth of the default 10,000
    if (!RoomForFiles(Tried + 256))
        GTEST_SKIP() << "the hard limit on open files is below " << Tried + 256;
    RunningService service;
    const std::string code = FollowedCode(service);

    std::vector<std::unique_ptr<RawConnection>> crowd;
    for (int i = 0; i < Tried; ++i) {
        crowd.push_back(std::make_unique<RawConnection>(service.port(), "127.0.0.4"));
        ASSERT_TRUE(crowd.back()->connected()) << i;
    }
    int closed = 0;
    for (int wait = 0; wait < 100 && closed < Tried - Held; ++wait) {
        closed = Closed(crowd);
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(closed, Tried - Held);

    const Measured keptAlive = KeptAliveRedirects(service.port(), code, 300);
    const Measured fresh = FreshRedirects(service.port(), code, 50);
    RecordProperty("kept_alive_p99_ms", std::to_string(keptAlive.p99()));
    RecordProperty("fresh_p99_ms", std::to_string(fresh.p99()));
    EXPECT_EQ(keptAlive.errors + fresh.errors, 0);
    EXPECT_LT(keptAlive.p99(), 50.0 * SanitizerSlowdown);
    EXPECT_LT(fresh.p99(), 50.0 * SanitizerSlowdown);
    EXPECT_EQ(Scrape(service).Value("vantrel_share_refused_connections_total",
                                    {{"reason", "per_client"}}),
              Tried - Held);
    // The measuring client's connections end a moment after it closes them.
    double open = 0;
    for (int wait = 0; wait < 50 && open != Held + 1; ++wait) {
        open = Scrape(service).Value("vantrel_share_open_connections");
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(open, Held + 1); // and the scrape's own
    EXPECT_EQ(Closed(crowd), Tried - Held);
}

// The process's resident memory, from /proc.
std::size_t ResidentBytesOf(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:"))
            return std::stoul(line.substr(6)) * 1024;
    }
    return 0;
}

TEST(ShareAbuse, WalkingEveryLinkStaysWithinTheMemoryBound)
{
    // The walk shows only the bound, and takes minutes beside other tests under the sanitizers.
    if (!SystemAllocator)
        GTEST_SKIP() << "resident memory does not show the service's own under AddressSanitizer";
    constexpr int Links = 131072;
    constexpr std::size_t Bound = 100 * 1024 * 1024;
    RunningService service;
    // Links of 4 KB each put in beside the running service, as many clients would have made them.
    StoreFile(service.database())
        .Value("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
               std::to_string(Links - 1) +
               ") INSERT INTO links (code, link, created) SELECT printf('w%06d', i), "
               "'https://item.taobao.com/item.htm?id=' || i || '&pad=' || "
               "replace(hex(zeroblob(1975)), '0', 'a'), 0 FROM n");
    ASSERT_EQ(StoreFile(service.database()).Links(), Links);
    const std::size_t before = ResidentBytesOf(service.process().pid());

    // Every code once, by a few clients of their own.
    constexpr int Walkers = 8;
    std::atomic<int> errors = 0;
    {
        std::vector<std::jthread> walkers;
        for (int w = 0; w < Walkers; ++w) {
            walkers.emplace_back([&, w] {
                const std::string from = "127.0.0." + std::to_string(10 + w);
                auto connection = std::make_unique<RawConnection>(service.port(), from.c_str());
                for (int i = w; i < Links; i += Walkers) {
                    std::string code = std::to_string(i);
                    code = "w" + std::string(6 - code.size(), '0') + code;
                    connection->Send(RedirectRequest(code));
                    if (StatusOf(connection->ReadResponse(5s)) != 302) {
                        ++errors;
                        connection = std::make_unique<RawConnection>(service.port(), from.c_str());
                    }
                }
            });
        }
    }
    EXPECT_EQ(errors, 0);
    const std::size_t after = ResidentBytesOf(service.process().pid());
    RecordProperty("resident_before_mib", std::to_string(before >> 20));
    RecordProperty("resident_after_mib", std::to_string(after >> 20));
    std::printf("resident memory: %zu MiB before the walk, %zu MiB after\n", before >> 20,
                after >> 20);
    EXPECT_LT(after, Bound);
}

// A well-formed code nobody made: seven letters and digits drawn at random.
std::string RandomCode(std::mt19937& random)
{
    static constexpr char Letters[] =
        "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::uniform_int_distribution<int> pick(0, 61);
    std::string code(7, '0');
    for (char& c : code)
        c = Letters[pick(random)];
    return code;
}

// Clients from 16 addresses asking for random codes as fast as they are answered, 16 at a time,
// until `stop` or a bound on their count; how many were answered.
struct MissFlood
{
    std::atomic<bool> stop = false;
    std::atomic<long> answered = 0;
    std::vector<std::jthread> clients;

    explicit MissFlood(int port)
    {
        for (int t = 0; t < 4; ++t) {
            clients.emplace_back([this, port, t] {
                std::mt19937 random(static_cast<unsigned>(t));
                std::vector<std::unique_ptr<RawConnection>> connections;
                std::vector<std::string> from;
                for (int a = 0; a < 16; ++a) {
                    from.push_back("127.0.1." + std::to_string(1 + t * 4 + a % 4));
                    connections.push_back(
                        std::make_unique<RawConnection>(port, from.back().c_str()));
                }
                // A request on each connection at once, then their answers.
                for (int round = 0; round < 100000 && !stop; ++round) {
                    for (auto& connection : connections)
                        connection->Send(RedirectRequest(RandomCode(random)));
                    for (std::size_t c = 0; c < connections.size(); ++c) {
                        if (StatusOf(connections[c]->ReadResponse(2s)) != 0)
                            ++answered;
                        else
                            connections[c] = std::make_unique<RawConnection>(port, from[c].c_str());
                    }
                }
            });
        }
    }
    // Waits until `count` were answered, a bounded time: the flood is under way, past the
    // budgets of its addresses (30 each at once).
    bool Answered(long count)
    {
        for (int wait = 0; wait < 100 && answered < count; ++wait)
            std::this_thread::sleep_for(50ms);
        return answered >= count;
    }
    ~MissFlood()
    {
        stop = true;
        clients.clear();
    }
};

class ShareMissFlood : public testing::TestWithParam<StoreKind>
{};

TEST_P(ShareMissFlood, CachedRedirectsStayQuick)
{
    TestStore store(GetParam());
    RunningService service(store.address(), {});
    const std::string code = FollowedCode(service);
    Measured measured;
    {
        MissFlood flood(service.port());
        ASSERT_TRUE(flood.Answered(1000));
        measured = KeptAliveRedirects(service.port(), code, 1000);
    }
    RecordProperty("cached_p99_ms", std::to_string(measured.p99()));
    EXPECT_EQ(measured.errors, 0);
    // Well under a millisecond on a quiet machine; the bound leaves room for a test run that
    // shares the cores with dozens of others, as the other abuse rows do.
    EXPECT_LT(measured.p99(), 50.0 * SanitizerSlowdown);
    const PrometheusText metrics = Scrape(service);
    // The flood reached the store, and went past its budget.
    EXPECT_GT(metrics.Value("vantrel_share_misses_total"), 0);
    EXPECT_GT(metrics.Value("vantrel_share_misses_refused_total"), 0);
}

INSTANTIATE_TEST_SUITE_P(, ShareMissFlood, testing::Values(StoreKind::Sqlite, StoreKind::Postgres),
                         StoreKindName);

TEST(ShareMissFloodOnAFrozenStore, CachedRedirectsStayQuick)
{
    TestStore store(StoreKind::Postgres, TestStore::Server::Own);
    RunningService service(store.address(), {});
    const std::string code = FollowedCode(service);
    Measured measured;
    {
        store.server()->Freeze();
        MissFlood flood(service.port());
        ASSERT_TRUE(flood.Answered(100));
        measured = KeptAliveRedirects(service.port(), code, 1000);
        flood.stop = true;
        store.server()->Thaw();
    }
    RecordProperty("cached_p99_ms", std::to_string(measured.p99()));
    EXPECT_EQ(measured.errors, 0);
    // Had a lookup waited on a connection's thread, the redirects behind it would wait for the
    // store's deadline (0.4 s); the bound leaves room for a loaded machine, not for that.
    EXPECT_LT(measured.p99(), 100.0 * SanitizerSlowdown);
    // The flood's lookups met the frozen store: answered 503, by the store or for waiting.
    const PrometheusText metrics = Scrape(service);
    EXPECT_GT(metrics.Value("vantrel_share_store_errors_total") +
                  metrics.Value("vantrel_share_lookups_shed_total"),
              0);
}

TEST(ShareAbuse, CreationsFromTheSlash64sOfOneSlash48ShareItsBucket)
{
    // Through a proxy, which names each client in X-Forwarded-For.
    RunningService service({"--trusted-proxy", "127.0.0.1"});
    auto client = service.Client();
    client.set_keep_alive(true);
    const auto start = Clock::now();
    int made = 0;
    int refused = 0;
    for (int n = 0; n < 200; ++n) {
        // Each /64 in a /56 of its own: only the /48 is shared.
        char from[64];
        std::snprintf(from, sizeof from, "2001:db8:1:%x00::1", n);
        const auto answer =
            client.Get(ShortenPath("https://item.taobao.com/item.htm?id=" + std::to_string(n)),
                       {{"X-Forwarded-For", from}});
        ASSERT_TRUE(answer) << n;
        made += answer->status == 200;
        refused += answer->status == 429;
        if (answer->status == 429) {
            EXPECT_FALSE(answer->get_header_value("Retry-After").empty());
        }
    }
    // The /48's burst is four times a client's 20; it refills at 120 a minute meanwhile.
    const auto seconds = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_GE(made, 80);
    EXPECT_LE(made, 80 + static_cast<int>(2 * seconds) + 1);
    EXPECT_EQ(made + refused, 200);
    const PrometheusText metrics = Scrape(service);
    EXPECT_EQ(metrics.Value("vantrel_share_rate_limited_by_total", {{"limit", "network48"}}),
              refused);
    // Another /48 has its own.
    const auto other = client.Get(ShortenPath("https://item.taobao.com/item.htm?id=elsewhere"),
                                  {{"X-Forwarded-For", "2001:db8:2::1"}});
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status, 200);
}

// Every slot held by a connection whose lookup waits on a frozen store: nobody idle or waiting
// for a head can give way, so a newcomer is closed at once, and counted so.
TEST(ShareAbuse, ANewcomerIsRefusedOnlyWhenEveryConnectionIsBusy)
{
    TestStore store(StoreKind::Postgres, TestStore::Server::Own);
    RunningService service(store.address(), {"--max-connections", "4"});
    store.server()->Freeze();
    std::vector<std::unique_ptr<RawConnection>> busy;
    for (int i = 0; i < 4; ++i) {
        const std::string from = "127.0.0." + std::to_string(20 + i);
        busy.push_back(std::make_unique<RawConnection>(service.port(), from.c_str()));
        busy.back()->Send(RedirectRequest("unknow" + std::to_string(i)));
    }
    // The store's own deadline for a lookup is 400 ms: the newcomer comes well within it.
    std::this_thread::sleep_for(100ms);
    RawConnection newcomer(service.port(), "127.0.0.30");
    EXPECT_TRUE(newcomer.ClosedWithin(200ms));
    // Each busy one is answered all the same, once the store's deadline has passed.
    for (auto& connection : busy)
        EXPECT_EQ(StatusOf(connection->ReadResponse(5s)), 503);
    store.server()->Thaw();
    busy.clear();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(
        Scrape(service).Value("vantrel_share_refused_connections_total", {{"reason", "full"}}), 1);
}

// Whether this process may raise hard limits (CAP_SYS_RESOURCE, bit 24), as its children would.
bool MayRaiseHardLimits()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("CapEff:"))
            return (std::stoull(line.substr(7), nullptr, 16) >> 24 & 1) != 0;
    }
    return false;
}

TEST(ShareAbuse, AStartBeyondTheOpenFileLimitSaysHowManyConnectionsFit)
{
    constexpr std::size_t Asked = 1000000;
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (MayRaiseHardLimits() || limit.rlim_max == RLIM_INFINITY ||
        limit.rlim_max >= Share::OpenFilesFor(Asked))
        GTEST_SKIP() << "here the service could raise its limit to fit " << Asked;
    RunningService service({"--max-connections", std::to_string(Asked)});
    EXPECT_NE(service.process().Output().find(
                  "the open-file limit is " + std::to_string(limit.rlim_max) + ", room for " +
                  std::to_string(Share::ConnectionsWithin(limit.rlim_max)) +
                  " connections, not --max-connections " + std::to_string(Asked)),
              std::string::npos)
        << service.process().Output();
    EXPECT_EQ(StatusOf(RawExchange(service.port(), "GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n")),
              200);
}

// Heads whose framing two readers could take apart differently, each followed on the same
// connection by a request that would keep a link: 400, the connection closed, and nothing kept.
TEST(ShareAbuse, AmbiguousFramingIsRefusedAndClosesTheConnection)
{
    RunningService service;
    const std::string smuggled =
        "GET " + ShortenPath("https://taobao.com/smuggled") + " HTTP/1.1\r\nHost: x\r\n\r\n";
    const std::string first =
        "GET " + ShortenPath("https://item.taobao.com/item.htm?id=1") + " HTTP/1.1\r\nHost: x\r\n";
    const std::pair<const char*, std::string> cases[] = {
        {"chunked", "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n"},
        {"gzip", "Transfer-Encoding: gzip\r\n\r\n"},
        {"identity", "Transfer-Encoding: identity\r\n\r\n"},
        {"xchunked", "Transfer-Encoding: xchunked\r\n\r\n"},
        {"chunked, gzip", "Transfer-Encoding: chunked, gzip\r\n\r\n"},
        {"gzip, chunked", "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n"},
        {"folded with a space", "X-Note: one\r\n two\r\n\r\n"},
        {"folded with a tab", "X-Note: one\r\n\ttwo\r\n\r\n"},
    };
    for (const auto& [what, rest] : cases) {
        SCOPED_TRACE(what);
        RawConnection connection(service.port());
        connection.Send(first + rest + smuggled);
        const std::string response = connection.ReadResponse();
        EXPECT_EQ(StatusOf(response), 400) << response.substr(0, 200);
        EXPECT_NE(response.find("\r\nConnection: close\r\n"), std::string::npos);
        EXPECT_TRUE(connection.ClosedWithin(5s)) << "a second answer, or the connection kept";
    }
    EXPECT_EQ(StoreFile(service.database()).Links(), 0);
    EXPECT_EQ(Scrape(service).Value("vantrel_share_framing_faults_total"),
              static_cast<double>(std::size(cases)));
}

} // namespace
