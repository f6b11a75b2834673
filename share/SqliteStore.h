#pragma once

// The links kept in an SQLite file: each link (as serialised) with its one code. Any number of
// threads may look codes up at once, each on a read connection of its own; creations go through
// one connection, one thread at a time, and are on disk when they return.

#include "SqliteHandles.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Share {

class SqliteStore
{
public:
    using CodeSource = std::function<std::string()>;

    // Opens the file, creating it and its tables when missing; throws StoreError when it cannot,
    // or when the file's schema is one this program does not know.
    explicit SqliteStore(const std::filesystem::path& file, CodeSource newCode);
    ~SqliteStore();
    SqliteStore(const SqliteStore&) = delete;
    SqliteStore& operator=(const SqliteStore&) = delete;

    // The link a code leads to, or nullopt for an unknown code.
    std::optional<std::string> find(std::string_view code);

    // The code of a link, made and committed when the link is new.
    std::string create(std::string_view link);

    // The codes of several links, made in one transaction: one wait for the disk for all.
    std::vector<std::string> createAll(std::span<const std::string> links);

    // Whether the file still answers: opened afresh, so a removed or damaged file shows even
    // while the kept connections still read what they hold.
    bool healthy() const;

    // "sqlite:" and the file's absolute path, for logs.
    const std::string& description() const { return description_; }

    // The version of the tables this program writes.
    static constexpr int SchemaVersion = 1;

private:
    struct ReadConnection;
    class ReadLease;

    std::unique_ptr<ReadConnection> takeReader();
    void returnReader(std::unique_ptr<ReadConnection> reader);
    std::string createInTransaction(std::string_view link, sqlite3_int64 now);

    std::string file_;
    std::string description_;
    CodeSource newCode_;

    std::mutex writeMutex_;
    SqliteConnection writer_;
    SqliteStatement begin_;
    SqliteStatement commit_;
    SqliteStatement rollback_;
    SqliteStatement insert_;
    SqliteStatement codeOfLink_;

    std::mutex readersMutex_;
    std::vector<std::unique_ptr<ReadConnection>> idleReaders_;

    // Codes looked up or made lately. A code never changes once kept, so what is here is never
    // stale; a popular post's code then costs no read transaction (a lock, a stat and page
    // reads) per redirect. Emptied when full, so it stays small.
    std::mutex recentMutex_;
    std::unordered_map<std::string, std::string> recent_;
    void remember(std::string_view code, const std::string& link);
};

} // namespace Share
