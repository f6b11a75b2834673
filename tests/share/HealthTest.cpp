// /healthz as the check once a second leaves it, a store swapped under the service, and the
// figures at /metrics that are not counters of requests: through the handler in this process on
// real SQLite files.

#include "PrometheusText.h"
#include "ServiceInProcess.h"
#include "ShareClient.h"
#include "StoreFile.h"
#include "TempFolder.h"
#include "TestStore.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

std::string ItemLink(int id)
{
    return "https://item.taobao.com/item.htm?id=" + std::to_string(id);
}

std::string CodeMade(ServiceInProcess& service, int id)
{
    return CodeOf(ShortUrlOf(BodyOf(service.Get(ShortenPath(ItemLink(id))))),
                  "https://s.vantrel.example");
}

bool Contains(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

struct Fault
{
    const char* what;
    const char* cause; // SQL run on the store from outside
    const char* mend;
    const char* reason; // in /healthz's body
    bool sqliteOnly;
};

// A fault that keeps the store from reading or from writing shows at the next check, with its
// reason, and is gone at the first check after it is mended.
TEST(ShareHealth, ReadsAndWritesAreBothChecked)
{
    const std::vector<Fault> faults = {
        {"the links table gone (reads fail)", "ALTER TABLE links RENAME TO links_aside",
         "ALTER TABLE links_aside RENAME TO links", "links", false},
        {"the health table gone (the write fails)", "ALTER TABLE health RENAME TO health_aside",
         "ALTER TABLE health_aside RENAME TO health", "health", false},
        {"writes refused by a trigger",
         "CREATE TRIGGER refuse BEFORE UPDATE ON health "
         "BEGIN SELECT RAISE(ABORT, 'the disk refuses writes'); END",
         "DROP TRIGGER refuse", "the disk refuses writes", true},
    };
    for (const StoreKind kind : {StoreKind::Sqlite, StoreKind::Postgres}) {
        for (const Fault& fault : faults) {
            if (fault.sqliteOnly && kind != StoreKind::Sqlite)
                continue;
            SCOPED_TRACE(std::string(kind == StoreKind::Sqlite ? "SQLite: " : "PostgreSQL: ") +
                         fault.what);
            TestStore store(kind);
            ServiceInProcess service(store.address());
            ASSERT_FALSE(CodeMade(service, 1).empty());
            service.health().check(); // the health row is there once a check wrote it
            ASSERT_EQ(StatusOf(service.Get("/healthz")), 200);

            store.Value(fault.cause);
            // Served from the last check until the next one.
            EXPECT_EQ(StatusOf(service.Get("/healthz")), 200);
            service.health().check();
            const std::string unhealthy = service.Get("/healthz");
            EXPECT_EQ(StatusOf(unhealthy), 503);
            EXPECT_TRUE(Contains(BodyOf(unhealthy), fault.reason)) << BodyOf(unhealthy);

            store.Value(fault.mend);
            // PostgreSQL's store waits a moment after a failure before it asks again.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            service.health().check();
            EXPECT_EQ(StatusOf(service.Get("/healthz")), 200);
            EXPECT_EQ(service.stops(), 0);
        }
    }
}

// While another program holds the store locked (a creation would wait for it), /healthz answers at
// once from the last check.
TEST(ShareHealth, AskingCostsNoWaitForTheStore)
{
    TempFolder folder;
    const auto database = folder.path() / "links.db";
    ServiceInProcess service("sqlite:" + database.string());
    StoreFile file(database);
    file.Value("BEGIN EXCLUSIVE");
    file.Value("INSERT INTO health (id, checked) VALUES (1, 0) "
               "ON CONFLICT (id) DO UPDATE SET checked = 0");
    const auto started = Clock::now();
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(StatusOf(service.Get("/healthz")), 200);
    // A check would wait out the store's busy timeout of 5 s, once.
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(2));
    file.Value("ROLLBACK");
}

struct Swap
{
    const char* what;
    std::function<void(const std::filesystem::path& database, const std::filesystem::path& copy)>
        cause;
    const char* said;
};

void Remove(const std::filesystem::path& database, const char* suffix)
{
    std::filesystem::remove(database.string() + suffix);
}

// The store's file removed or replaced while the service runs: the next creation is answered 503
// although its commit went through, the service is told to stop, /healthz says why, and every
// link it answered with a short link is in the copy it saved.
TEST(ShareHealth, ASwappedStoreIsSaidStoppedAndItsLinksSaved)
{
    const std::vector<Swap> swaps = {
        {"the file and its log removed",
         [](const auto& database, const auto&) {
             for (const char* suffix : {"", "-wal", "-shm"})
                 Remove(database, suffix);
         },
         "was removed"},
        {"the file replaced by a copy made before",
         [](const auto& database, const auto& copy) {
             std::filesystem::copy_file(copy, database.string() + ".new");
             std::filesystem::rename(database.string() + ".new", database);
         },
         "was replaced by another file"},
        {"the write-ahead log removed",
         [](const auto& database, const auto&) { Remove(database, "-wal"); }, "write-ahead log"},
    };
    for (const Swap& swap : swaps) {
        SCOPED_TRACE(swap.what);
        TempFolder folder;
        const auto database = folder.path() / "links.db";
        ServiceInProcess service("sqlite:" + database.string());
        std::vector<std::string> answered;
        for (int id = 1; id <= 5; ++id)
            answered.push_back(CodeMade(service, id));
        {
            StoreFile file(database);
            file.Value("VACUUM INTO '" + (folder.path() / "copy.db").string() + "'");
        }
        for (int id = 6; id <= 10; ++id)
            answered.push_back(CodeMade(service, id));

        swap.cause(database, folder.path() / "copy.db");
        const std::string refused = service.Get(ShortenPath(ItemLink(11)));
        EXPECT_EQ(StatusOf(refused), 503);
        EXPECT_FALSE(ShortUrlOf(BodyOf(refused)));
        EXPECT_EQ(service.stops(), 1);
        service.health().check();
        const std::string health = service.Get("/healthz");
        EXPECT_EQ(StatusOf(health), 503);
        EXPECT_TRUE(Contains(BodyOf(health), swap.said)) << BodyOf(health);
        EXPECT_TRUE(Contains(BodyOf(health), "saved in")) << BodyOf(health);
        EXPECT_EQ(service.stops(), 1) << "told to stop more than once";

        std::vector<std::filesystem::path> saved;
        for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
            if (entry.path().filename().string().starts_with("links.db.saved-"))
                saved.push_back(entry.path());
        ASSERT_EQ(saved.size(), 1U);
        EXPECT_EQ(std::filesystem::status(saved.front()).permissions(),
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        StoreFile kept(saved.front());
        EXPECT_EQ(kept.Value("PRAGMA integrity_check"), "ok");
        for (const std::string& code : answered)
            EXPECT_TRUE(kept.Value("SELECT link FROM links WHERE code = ?1", code)) << code;
    }
}

// The links kept: counted once at the start, then added to by each new link and not by a link
// asked again; the build and the process as every exporter gives them.
TEST(ShareMetrics, LinksKeptBuildAndProcessFigures)
{
    for (const StoreKind kind : {StoreKind::Sqlite, StoreKind::Postgres}) {
        SCOPED_TRACE(kind == StoreKind::Sqlite ? "SQLite" : "PostgreSQL");
        TestStore store(kind);
        {
            ServiceInProcess service(store.address());
            for (int id = 1; id <= 3; ++id)
                ASSERT_FALSE(CodeMade(service, id).empty());
        }
        ServiceInProcess service(store.address());
        const auto links = [&] {
            return PrometheusText(BodyOf(service.Get("/metrics"))).Value("vantrel_share_links");
        };
        EXPECT_EQ(links(), 3);
        ASSERT_FALSE(CodeMade(service, 4).empty());
        ASSERT_FALSE(CodeMade(service, 1).empty()); // kept already
        EXPECT_EQ(links(), 4);
    }

    TempFolder folder;
    ServiceInProcess service("sqlite:" + (folder.path() / "links.db").string());

    const PrometheusText metrics(BodyOf(service.Get("/metrics")));
    EXPECT_EQ(metrics.Value("vantrel_share_build_info", {{"version", "0.0-test"}}), 1);
    EXPECT_GT(metrics.Value("process_resident_memory_bytes"), 1 << 20);
    EXPECT_GE(metrics.Value("process_open_fds"), 3);
    EXPECT_GE(metrics.Value("process_max_fds"), metrics.Value("process_open_fds"));
    EXPECT_GE(metrics.Value("process_cpu_seconds_total"), 0);
    const double now = static_cast<double>(std::time(nullptr));
    // This test program started a little while ago, not at the epoch nor in the future.
    EXPECT_LE(metrics.Value("process_start_time_seconds"), now + 1);
    EXPECT_GT(metrics.Value("process_start_time_seconds"), now - 3600);
}

} // namespace
