// Fills a vantrel-share store with COUNT links straight through SQL, in one transaction, and
// writes SAMPLE of their codes (picked at random, each once) to CODES, one a line, for the
// loaders to ask for. Going around the service makes a store of a million links in seconds.
//
//     ShareFill STORE COUNT CODES SAMPLE

#include "ShortCode.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

// The tables of version 1 as the service makes them (share/SqliteStore.cpp): a service of a later
// version brings them up to its own when it opens the file, and one of an unknown version refuses
// it, so a drift shows there at once.
constexpr const char* Schema = R"(
PRAGMA journal_mode=WAL;
CREATE TABLE schema_version (version INTEGER NOT NULL);
INSERT INTO schema_version (version) VALUES (1);
CREATE TABLE links (
    code TEXT PRIMARY KEY,
    link TEXT UNIQUE NOT NULL,
    created INTEGER NOT NULL
);
)";

[[noreturn]] void Fail(sqlite3* db, const char* what)
{
    std::fprintf(stderr, "ShareFill: %s: %s\n", what, db ? sqlite3_errmsg(db) : "no connection");
    std::exit(1);
}

void Execute(sqlite3* db, const char* sql)
{
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        Fail(db, sql);
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: ShareFill STORE COUNT CODES SAMPLE\n");
        return 2;
    }
    const std::size_t count = std::stoul(argv[2]);
    const std::size_t sample = std::min<std::size_t>(std::stoul(argv[4]), count);

    sqlite3* db = nullptr;
    if (sqlite3_open(argv[1], &db) != SQLITE_OK)
        Fail(db, "opening the store");
    Execute(db, Schema);
    // Only the finished file matters, so the fill itself need not wait for the disk; a large
    // cache keeps the two indexes (code and link) from spilling halfway.
    Execute(db, "PRAGMA synchronous=OFF; PRAGMA cache_size=-262144; BEGIN");

    sqlite3_stmt* insert = nullptr;
    if (sqlite3_prepare_v2(db,
                           "INSERT INTO links (code, link, created) VALUES (?1, ?2, ?3) "
                           "ON CONFLICT DO NOTHING",
                           -1, &insert, nullptr) != SQLITE_OK)
        Fail(db, "preparing the insert");

    // A fixed seed: every run fills the same store. The codes are drawn like the service's,
    // uniformly from its alphabet, so the code index is as scattered as a real one.
    std::mt19937_64 random(20240601);
    std::uniform_int_distribution<std::size_t> letter(0, Share::ShortCodeAlphabet.size() - 1);
    const sqlite3_int64 now = std::chrono::duration_cast<std::chrono::seconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
    std::vector<std::string> codes;
    codes.reserve(count);
    while (codes.size() < count) {
        std::string code(Share::ShortCodeLength, ' ');
        for (char& c : code)
            c = Share::ShortCodeAlphabet[letter(random)];
        // A marketplace item link of ordinary length, distinct for every row.
        const std::string link =
            "https://item.example.com/item.htm?id=" + std::to_string(600000000000 + codes.size());
        sqlite3_bind_text(insert, 1, code.data(), static_cast<int>(code.size()), SQLITE_STATIC);
        sqlite3_bind_text(insert, 2, link.data(), static_cast<int>(link.size()), SQLITE_STATIC);
        sqlite3_bind_int64(insert, 3, now);
        if (sqlite3_step(insert) != SQLITE_DONE)
            Fail(db, "inserting a link");
        sqlite3_reset(insert);
        // A code drawn twice keeps its first link; the loop draws another for this one.
        if (sqlite3_changes(db) == 1)
            codes.push_back(std::move(code));
    }
    sqlite3_finalize(insert);
    Execute(db, "COMMIT");
    // Closing the only connection checkpoints the log into the file and removes it.
    if (sqlite3_close(db) != SQLITE_OK)
        Fail(db, "closing the store");

    std::shuffle(codes.begin(), codes.end(), random);
    std::ofstream out(argv[3]);
    for (std::size_t i = 0; i < sample; ++i)
        out << codes[i] << '\n';
    if (!out.flush())
        return 1;
    return 0;
}
