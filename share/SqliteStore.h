#pragma once

// The links kept in an SQLite file: each link (as serialised) with its one code. Any number of
// threads may look codes up at once, each on a read connection of its own; creations go through
// one connection, one thread at a time, and are on disk when they return.

#include "ConnectionPool.h"
#include "LinkStore.h"
#include "SqliteHandles.h"

#include <filesystem>
#include <memory>
#include <mutex>

namespace Share {

class SqliteStore final : public LinkStore
{
public:
    // Opens the file, creating it and its tables when missing; throws StoreError when it cannot,
    // or when the file's schema is one this program does not know.
    explicit SqliteStore(const std::filesystem::path& file, CodeSource newCode);
    ~SqliteStore() override;
    SqliteStore(const SqliteStore&) = delete;
    SqliteStore& operator=(const SqliteStore&) = delete;

    std::optional<std::string> find(std::string_view code) override;
    std::optional<std::string> codeOf(std::string_view link) override;
    std::vector<std::string> createAll(std::span<const std::string> links) override;

    // Whether the file still answers: opened afresh, so a removed or damaged file shows even
    // while the kept connections still read what they hold.
    bool healthy() override;

    // "sqlite:" and the file's absolute path.
    const std::string& description() const override { return description_; }

private:
    struct ReadConnection;

    std::unique_ptr<ReadConnection> openReader() const;
    // The one text column `statement` (on a read connection) gives for `value`, if any.
    std::optional<std::string> readOne(SqliteStatement ReadConnection::*statement,
                                       std::string_view value, const char* doing);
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

    ConnectionPool<ReadConnection> readers_;
};

} // namespace Share
