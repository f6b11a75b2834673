#pragma once

// The links kept in an SQLite file: each link (as serialised) with its one code. Any number of
// threads may look codes up at once, each on a read connection of its own; creations go through
// one connection, one thread at a time, and are on disk when they return.

#include "ConnectionPool.h"
#include "LinkStore.h"
#include "SqliteHandles.h"
#include "StoreFiles.h"

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>

namespace Share {

class SqliteStore final : public LinkStore
{
public:
    // Opens the file, creating it and its tables when missing on a first start (no lock file
    // beside it yet); throws StoreError when it cannot, when the file is gone from where it was
    // made, while a restore is under way, or when the file's schema is one this program does not
    // know.
    explicit SqliteStore(const std::filesystem::path& file, CodeSource newCode);
    ~SqliteStore() override;
    SqliteStore(const SqliteStore&) = delete;
    SqliteStore& operator=(const SqliteStore&) = delete;

    std::optional<std::string> find(std::string_view code) override;
    // Throws StoreSwapped, after the commit and before any code is answered, when the commit went
    // to a file no longer at the store's path.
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

    // A row of the health table written and the links table read, in one transaction on the
    // connection creations use.
    std::optional<std::string> probe() override;

    std::uint64_t linksKept() const override { return links_.load(std::memory_order_relaxed); }

    // Whether the file still answers: opened afresh, so a removed or damaged file shows even
    // while the kept connections still read what they hold.
    bool healthy() override;

    // "sqlite:" and the file's absolute path.
    const std::string& description() const override { return description_; }

private:
    struct ReadConnection;

    std::unique_ptr<ReadConnection> openReader() const;
    std::string createInTransaction(std::string_view link, sqlite3_int64 now, bool& added);
    // Runs `work` in one write transaction, rolled back when it throws.
    void inWriteTransaction(const std::function<void(sqlite3*)>& work);
    // Runs `work` on a read connection of the pool.
    void withReader(const std::function<void(sqlite3*)>& work);
    // Runs `work` on the connection that watches the changes.
    void withChangesReader(const std::function<void(sqlite3*)>& work);
    struct Swap
    {
        std::string reason;
        bool fileItself; // rather than its log or index
    };
    // Why the files open are not those at the store's path, nullopt while they are.
    std::optional<Swap> swapReason() const;
    // Throws StoreSwapped when swapReason says so, the links held saved aside first.
    void throwIfSwapped();

    std::string file_;
    std::string description_;
    StoreLock lock_;
    CodeSource newCode_;

    std::mutex writeMutex_;
    SqliteConnection writer_;
    SqliteStatement begin_;
    SqliteStatement commit_;
    SqliteStatement rollback_;
    SqliteStatement insert_;
    SqliteStatement codeOfLink_;
    std::optional<FileIdentity> log_;   // the -wal file, as opened
    std::optional<FileIdentity> index_; // the -shm file, as opened
    bool savedAside_ = false;
    std::atomic<std::uint64_t> links_{0};

    ConnectionPool<ReadConnection> readers_;

    // The changes are read each moment on a connection of their own, so that polling leaves the
    // lookups' pool as the lookups made it.
    std::mutex changesMutex_;
    std::unique_ptr<ReadConnection> changesReader_;
};

} // namespace Share
