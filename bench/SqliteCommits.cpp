// The yardstick for creating short links: bare SQLite with the service's durability and no HTTP.
// THREADS threads, each on a connection of its own (WAL, synchronous=FULL), keep new distinct
// links for SECONDS, one link per transaction, the way the service would without grouping
// commits: BEGIN IMMEDIATE, INSERT ... ON CONFLICT DO NOTHING, SELECT the code, COMMIT.
// Prints "commits=N seconds=S".
//
//     SqliteCommits STORE THREADS SECONDS

#include "ShortCode.h"

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* Schema = R"(
PRAGMA journal_mode=WAL;
CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS links (
    code TEXT PRIMARY KEY,
    link TEXT UNIQUE NOT NULL,
    created INTEGER NOT NULL
);
)";

std::atomic<bool> failed{false};

void Fail(sqlite3* db, const char* what)
{
    std::fprintf(stderr, "SqliteCommits: %s: %s\n", what, sqlite3_errmsg(db));
    failed = true;
}

// Waits for the write lock in steps of 50 µs, for at most about 10 s. SQLite's own busy timeout
// sleeps 1, 2, 5, 10 ... ms between tries, longer than a commit takes, which would leave the
// disk idle and make the yardstick look slower than SQLite is.
int WaitBriefly(void*, int tries)
{
    if (tries > 200000)
        return 0;
    std::this_thread::sleep_for(std::chrono::microseconds(50));
    return 1;
}

bool Step(sqlite3* db, sqlite3_stmt* statement, int expected, const char* what)
{
    const int stepped = sqlite3_step(statement);
    sqlite3_reset(statement);
    if (stepped != expected)
        Fail(db, what);
    return stepped == expected;
}

// One client: its own connection, links numbered by its thread, until the deadline.
void Keep(const char* file, int thread, Clock::time_point deadline, std::atomic<long>& commits)
{
    sqlite3* db = nullptr;
    if (sqlite3_open(file, &db) != SQLITE_OK) {
        Fail(db, "opening the store");
        sqlite3_close(db);
        return;
    }
    sqlite3_busy_handler(db, WaitBriefly, nullptr);
    // synchronous is a setting of each connection: every one syncs the log at each commit.
    if (sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr) != SQLITE_OK)
        Fail(db, "synchronous=FULL");
    sqlite3_stmt *begin = nullptr, *commit = nullptr, *insert = nullptr, *select = nullptr;
    sqlite3_prepare_v2(db, "BEGIN IMMEDIATE", -1, &begin, nullptr);
    sqlite3_prepare_v2(db, "COMMIT", -1, &commit, nullptr);
    sqlite3_prepare_v2(db,
                       "INSERT INTO links (code, link, created) VALUES (?1, ?2, ?3) "
                       "ON CONFLICT (link) DO NOTHING",
                       -1, &insert, nullptr);
    sqlite3_prepare_v2(db, "SELECT code FROM links WHERE link = ?1", -1, &select, nullptr);
    if (!begin || !commit || !insert || !select)
        Fail(db, "preparing the statements");

    std::mt19937_64 random(std::random_device{}());
    std::uniform_int_distribution<std::size_t> letter(0, Share::ShortCodeAlphabet.size() - 1);
    for (long n = 0; !failed && Clock::now() < deadline; ++n) {
        std::string code(Share::ShortCodeLength, ' ');
        for (char& c : code)
            c = Share::ShortCodeAlphabet[letter(random)];
        const std::string link =
            "https://item.example.com/item.htm?id=" + std::to_string(700000000000 + n) +
            "&c=" + std::to_string(thread);
        const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
        if (!Step(db, begin, SQLITE_DONE, "BEGIN IMMEDIATE"))
            break;
        sqlite3_bind_text(insert, 1, code.data(), static_cast<int>(code.size()), SQLITE_STATIC);
        sqlite3_bind_text(insert, 2, link.data(), static_cast<int>(link.size()), SQLITE_STATIC);
        sqlite3_bind_int64(insert, 3, now);
        sqlite3_bind_text(select, 1, link.data(), static_cast<int>(link.size()), SQLITE_STATIC);
        if (!Step(db, insert, SQLITE_DONE, "INSERT") || !Step(db, select, SQLITE_ROW, "SELECT") ||
            !Step(db, commit, SQLITE_DONE, "COMMIT"))
            break;
        ++commits;
    }
    for (sqlite3_stmt* statement : {begin, commit, insert, select})
        sqlite3_finalize(statement);
    sqlite3_close(db);
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: SqliteCommits STORE THREADS SECONDS\n");
        return 2;
    }
    const int threads = std::atoi(argv[2]);
    const double seconds = std::atof(argv[3]);
    {
        sqlite3* db = nullptr;
        const bool made = sqlite3_open(argv[1], &db) == SQLITE_OK &&
                          sqlite3_exec(db, Schema, nullptr, nullptr, nullptr) == SQLITE_OK;
        if (!made)
            Fail(db, "making the tables");
        sqlite3_close(db);
        if (!made)
            return 1;
    }

    std::atomic<long> commits{0};
    const auto start = Clock::now();
    const auto deadline =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::vector<std::jthread> clients;
    for (int i = 0; i < threads; ++i)
        clients.emplace_back(Keep, argv[1], i, deadline, std::ref(commits));
    clients.clear();
    const std::chrono::duration<double> took = Clock::now() - start;
    std::printf("commits=%ld seconds=%.3f\n", commits.load(), took.count());
    return failed ? 1 : 0;
}
