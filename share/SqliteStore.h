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
    std::vector<std::string> createAll(std::span<const std::string> links) override;
    std::optional<LinkRecord> record(std::string_view code) override;
    std::optional<std::string> codeOf(std::string_view link) override;
    void forEachLink(std::string_view containing, std::optional<std::chrono::sys_seconds> since,
                     const std::function<void(const LinkRecord&)>& each) override;
    std::vector<std::string> setDisabled(std::span<const std::string> codes, bool disabled,
                                         std::string_view reason) override;
    DisabledNow disabledNow() override;
    std::vector<StateChange> changesSince(std::int64_t after) override;
    void addClicks(std::span<const DayClicks> batch) override;
    std::vector<ClicksOnDay> dailyClicks(std::string_view code,
                                         std::chrono::sys_days from) override;

    // Whether the file still answers: opened afresh, so a removed or damaged file shows even
    // while the kept connections still read what they hold.
    bool healthy() override;

    // "sqlite:" and the file's absolute path.
    const std::string& description() const override { return description_; }

private:
    struct ReadConnection;

    std::unique_ptr<ReadConnection> openReader() const;
    std::string createInTransaction(std::string_view link, sqlite3_int64 now);
    // Runs `work` in one write transaction, rolled back when it throws.
    void inWriteTransaction(const std::function<void(sqlite3*)>& work);
    // Runs `work` on a read connection of the pool.
    void withReader(const std::function<void(sqlite3*)>& work);
    // Runs `work` on the connection that watches the changes.
    void withChangesReader(const std::function<void(sqlite3*)>& work);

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

    // The changes are read each moment on a connection of their own, so that polling leaves the
    // lookups' pool as the lookups made it.
    std::mutex changesMutex_;
    std::unique_ptr<ReadConnection> changesReader_;
};

} // namespace Share
