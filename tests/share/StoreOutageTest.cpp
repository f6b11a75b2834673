// The store going away under a stream of requests: the service answers each one at once, with
// 503 while the store cannot keep or find links, and goes on by itself once it can; nothing it
// answered with a short link is lost.

#include "PrometheusText.h"
#include "RunningService.h"
#include "ShareClient.h"
#include "TestStore.h"

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// What a stream of clients saw: every answer's status and time, and the links answered 200.
struct StreamRecord
{
    std::mutex mutex;
    std::map<int, int> statuses; // status -> count; 0 for no answer
    Clock::duration slowest{};
    std::map<std::string, std::string> created; // link -> code

    void add(int status, Clock::duration took)
    {
        const std::lock_guard lock(mutex);
        ++statuses[status];
        slowest = std::max(slowest, took);
    }
};

// Clients that each make new links and follow the ones they were given (a first lookup, so the
// store is asked) until `stop`; `name` keeps their links apart from other streams'.
std::vector<std::jthread> StartStream(const RunningService& service, StreamRecord& record,
                                      std::atomic<bool>& stop, const std::string& name)
{
    std::vector<std::jthread> clients;
    for (int c = 0; c < 4; ++c) {
        clients.emplace_back([&, c, name] {
            auto client = service.Client();
            client.set_read_timeout(5);
            std::vector<std::string> toFollow;
            // Bounded by the test's phases, and by count should they run long.
            for (int i = 0; i < 20000 && !stop; ++i) {
                const bool follow = i % 2 == 1 && !toFollow.empty();
                const std::string link = "https://item.taobao.com/item.htm?id=" + name + "-" +
                                         std::to_string(c) + "-" + std::to_string(i);
                const auto started = Clock::now();
                const auto answer =
                    follow ? client.Get("/" + toFollow.back()) : client.Get(ShortenPath(link));
                record.add(answer ? answer->status : 0, Clock::now() - started);
                if (!answer)
                    continue;
                if (follow && answer->status == 302)
                    toFollow.pop_back();
                if (!follow && answer->status == 200) {
                    if (const std::string code = CodeOf(ShortUrlOf(answer->body), service.base());
                        !code.empty()) {
                        toFollow.push_back(code);
                        const std::lock_guard lock(record.mutex);
                        record.created[link] = code;
                    }
                }
                std::this_thread::sleep_for(5ms);
            }
        });
    }
    return clients;
}

void ExpectOnlyPromptAnswers(StreamRecord& record, std::initializer_list<int> allowed)
{
    for (const auto& [status, count] : record.statuses)
        EXPECT_NE(std::find(allowed.begin(), allowed.end(), status), allowed.end())
            << count << " answers with status " << status;
    EXPECT_LT(record.slowest, 1s)
        << "slowest answer "
        << std::chrono::duration_cast<std::chrono::milliseconds>(record.slowest).count() << " ms";
}

// Polls until a new link can be made and followed again, for at most `within`.
bool Resumes(const RunningService& service, const std::string& link, Clock::duration within)
{
    auto client = service.Client();
    const auto deadline = Clock::now() + within;
    while (Clock::now() < deadline) {
        if (const auto created = client.Get(ShortenPath(link)); created && created->status == 200)
            if (const std::string code = CodeOf(ShortUrlOf(created->body), service.base());
                !code.empty())
                if (const auto followed = client.Get("/" + code);
                    followed && followed->status == 302)
                    return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

int Status(const RunningService& service, const std::string& path)
{
    const auto answer = service.Client().Get(path);
    return answer ? answer->status : 0;
}

// /healthz answers what the check once a second last found: `status` within `limit`.
bool HealthBecomes(const RunningService& service, int status, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (Status(service, "/healthz") != status) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

// Each link answered with a short link still leads where it did.
void ExpectAllFollowed(const RunningService& service, const StreamRecord& record)
{
    auto client = service.Client();
    client.set_keep_alive(true);
    int lost = 0;
    for (const auto& [link, code] : record.created) {
        const auto followed = client.Get("/" + code);
        if (!followed || followed->status != 302 || followed->get_header_value("Location") != link)
            ++lost;
    }
    EXPECT_EQ(lost, 0) << "of " << record.created.size() << " links answered";
}

struct Outage
{
    const char* what;
    void (PostgresServer::*begin)();
    void (PostgresServer::*end)();
};

TEST(ShareStoreOutage, PostgresGoneAndBack)
{
    // Stopped: connections are refused at once. Frozen: they hang, and only the service's own
    // deadlines end the waits.
    const Outage outages[] = {
        {"server stopped, then started", &PostgresServer::Stop, &PostgresServer::Start},
        {"server frozen, then thawed", &PostgresServer::Freeze, &PostgresServer::Thaw},
    };
    for (const Outage& outage : outages) {
        SCOPED_TRACE(outage.what);
        TestStore store(StoreKind::Postgres, TestStore::Server::Own);
        RunningService service(store.address(), {"--create-rate", "0", "--create-ceiling", "0"});
        StreamRecord record;
        std::atomic<bool> stop = false;
        {
            auto clients = StartStream(service, record, stop, "pg");
            std::this_thread::sleep_for(1s);
            (store.server()->*outage.begin)();
            std::this_thread::sleep_for(500ms);
            EXPECT_TRUE(HealthBecomes(service, 503, 3s));
            std::this_thread::sleep_for(1500ms);
            (store.server()->*outage.end)();
            EXPECT_TRUE(Resumes(service, "https://item.taobao.com/item.htm?id=back", 10s))
                << "no creation and redirect succeeded after the database came back";
            EXPECT_TRUE(HealthBecomes(service, 200, 3s));
            std::this_thread::sleep_for(500ms);
            stop = true;
        }
        ExpectOnlyPromptAnswers(record, {200, 302, 503});
        EXPECT_GT(record.statuses[503], 0) << "the outage was never seen";
        EXPECT_GT(record.statuses[200], 0);
        // Each 503 of the stream was a store error, and the operator sees them.
        const auto metrics = service.Client().Get("/metrics");
        ASSERT_TRUE(metrics);
        EXPECT_GE(PrometheusText(metrics->body).Value("vantrel_share_store_errors_total"),
                  record.statuses[503]);
        ExpectAllFollowed(service, record);
        EXPECT_GE(store.Links(), static_cast<long>(record.created.size()));
    }
}

// A tmpfs of its own, unmounted at the end.
class SmallDisk
{
public:
    explicit SmallDisk(const std::filesystem::path& folder) : folder_(folder)
    {
        mounted_ = mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=16m") == 0;
    }
    ~SmallDisk()
    {
        if (mounted_)
            umount2(folder_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return mounted_; }

private:
    std::filesystem::path folder_;
    bool mounted_ = false;
};

// Writes zeros to `file` until the disk is full.
void FillDisk(const std::filesystem::path& file)
{
    std::ofstream filler(file, std::ios::binary);
    const std::string block(4096, '\0');
    for (int i = 0; i < 8192 && filler.write(block.data(), block.size()); ++i)
        filler.flush();
}

TEST(ShareStoreOutage, SqliteOnAFullDiskAnswers503AndGoesOnWhenThereIsRoom)
{
    TempFolder folder;
    SmallDisk disk(folder.path());
    if (!disk.mounted())
        GTEST_SKIP() << "mounting a tmpfs needs root";
    const auto file = folder.path() / "links.db";
    RunningService service("sqlite:" + file.string(),
                           {"--create-rate", "0", "--create-ceiling", "0"}, true);
    StreamRecord record;
    std::atomic<bool> stop = false;
    {
        auto clients = StartStream(service, record, stop, "full");
        std::this_thread::sleep_for(500ms);
        FillDisk(folder.path() / "filler");
        std::this_thread::sleep_for(2s);
        {
            const std::lock_guard lock(record.mutex);
            EXPECT_GT(record.statuses[503], 0) << "the full disk was never seen";
        }
        EXPECT_TRUE(HealthBecomes(service, 503, 3s));
        const auto health = service.Client().Get("/healthz");
        ASSERT_TRUE(health);
        EXPECT_NE(health->body.find("full"), std::string::npos) << health->body;
        std::filesystem::remove(folder.path() / "filler");
        EXPECT_TRUE(Resumes(service, "https://item.taobao.com/item.htm?id=room", 10s))
            << "no creation and redirect succeeded once there was room; the service said:\n"
            << service.process().Output();
        EXPECT_TRUE(HealthBecomes(service, 200, 4s));
        stop = true;
    }
    // Said once as it began and once as it ended, however many creations failed between.
    const std::string output = service.process().Output();
    const auto times = [&](std::string_view line) {
        std::size_t count = 0;
        for (auto at = output.find(line); at != std::string::npos; at = output.find(line, at + 1))
            ++count;
        return count;
    };
    EXPECT_EQ(times("<4>vantrel-share: the store cannot keep new links ("), 1U) << output;
    EXPECT_EQ(times("the store cannot keep new links ("), 1U) << output;
    EXPECT_EQ(times("<5>vantrel-share: the store keeps new links again"), 1U) << output;
    EXPECT_EQ(times("the store keeps new links again"), 1U) << output;
    ExpectOnlyPromptAnswers(record, {200, 302, 503});
    ExpectAllFollowed(service, record);

    service.process().Signal(SIGTERM);
    ASSERT_EQ(service.process().WaitForExit(10s), 0);
    StoreFile stored(file);
    EXPECT_EQ(stored.Value("PRAGMA integrity_check"), "ok");
    EXPECT_GE(stored.Links(), static_cast<long>(record.created.size()));
}

} // namespace
