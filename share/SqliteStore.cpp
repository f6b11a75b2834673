#include "SqliteStore.h"

#include <chrono>
#include <ctime>

namespace Share {

namespace {

constexpr const char* Schema = R"(
BEGIN IMMEDIATE;
CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL);
INSERT INTO schema_version (version)
    SELECT 1 WHERE NOT EXISTS (SELECT 1 FROM schema_version);
CREATE TABLE IF NOT EXISTS links (
    code TEXT PRIMARY KEY,
    link TEXT UNIQUE NOT NULL,
    created INTEGER NOT NULL
);
COMMIT;
)";

int ReadSchemaVersion(sqlite3* connection)
{
    const SqliteStatement select =
        PrepareSqlite(connection, "SELECT max(version) FROM schema_version");
    if (!StepSqlite(connection, select.get(), "reading the schema version"))
        throw StoreError("the schema version is missing");
    return sqlite3_column_int(select.get(), 0);
}

std::string ColumnText(sqlite3_stmt* statement, int column)
{
    const auto* text = sqlite3_column_text(statement, column);
    return text ? std::string(reinterpret_cast<const char*>(text),
                              static_cast<std::size_t>(sqlite3_column_bytes(statement, column)))
                : std::string();
}

void BindText(sqlite3* connection, sqlite3_stmt* statement, int index, std::string_view text)
{
    CheckSqlite(connection,
                sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()),
                                  SQLITE_TRANSIENT),
                "binding a value");
}

// One row, rewritten by each check of the store: a write that needs room on the disk and a
// commit, as a creation does.
constexpr const char* HealthTable =
    "CREATE TABLE IF NOT EXISTS health (id INTEGER PRIMARY KEY CHECK (id = 1), "
    "checked INTEGER NOT NULL)";
constexpr const char* HealthCheck =
    "BEGIN IMMEDIATE; "
    "INSERT INTO health (id, checked) VALUES (1, CAST(strftime('%s', 'now') AS INTEGER)) "
    "ON CONFLICT (id) DO UPDATE SET checked = excluded.checked; "
    "SELECT code FROM links LIMIT 1; "
    "COMMIT";

// The store's lock, once it is known that the file at `file` is the store made there or a
// first one: a store made once and missing now was removed, and an empty one in its place would
// hide that every link is gone.
StoreLock LockStore(const std::filesystem::path& file)
{
    std::error_code error;
    const bool there = std::filesystem::exists(file, error);
    if (!there && !error && std::filesystem::exists(LockFileOf(file), error))
        throw StoreError("the store is gone: " + std::filesystem::absolute(file).string() +
                         " was made and used before (" + LockFileOf(file).string() +
                         " is there); restore it with 'vantrel-share restore BACKUP', or remove " +
                         LockFileOf(file).string() + " to start with no links");
    auto lock = StoreLock::Take(file, StoreLock::Kind::Shared);
    if (!lock)
        throw StoreError("a restore of the store is under way");
    return std::move(*lock);
}

std::string SavedCopyName(const std::string& file)
{
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    return file + ".saved-" + stamp;
}

} // namespace

struct SqliteStore::ReadConnection
{
    SqliteConnection connection;
    SqliteStatement linkOfCode;
};

SqliteStore::SqliteStore(const std::filesystem::path& file, CodeSource newCode)
    : file_(file.string()), description_("sqlite:" + std::filesystem::absolute(file).string()),
      lock_(LockStore(file)), newCode_(std::move(newCode))
{
    writer_ = OpenSqlite(file_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
    sqlite3* db = writer_.get();
    // Write-ahead logging lets lookups read on their own connections while a creation writes.
    {
        const SqliteStatement wal = PrepareSqlite(db, "PRAGMA journal_mode=WAL");
        if (!StepSqlite(db, wal.get(), "journal_mode") ||
            std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(wal.get(), 0))) !=
                "wal")
            throw StoreError("the store cannot keep a write-ahead log");
    }
    // FULL syncs the log at every commit. An answer with a short link promises the link is kept:
    // under NORMAL a power cut could lose commits already answered, which only the checkpoint
    // syncs.
    ExecuteSqlite(db, "PRAGMA synchronous=FULL");
    ExecuteSqlite(db, Schema);
    if (const int version = ReadSchemaVersion(db); version != SchemaVersion)
        throw StoreError("the store's schema version is " + std::to_string(version) +
                         ", this program knows version " + std::to_string(SchemaVersion));
    CheckSqlite(db, sqlite3_exec(db, HealthTable, nullptr, nullptr, nullptr),
                "making the health table");
    {
        const SqliteStatement count = PrepareSqlite(db, "SELECT count(*) FROM links");
        if (StepSqlite(db, count.get(), "counting the links"))
            links_ = static_cast<std::uint64_t>(sqlite3_column_int64(count.get(), 0));
    }
    // Open as long as this connection is: removing or replacing them loses what they hold.
    log_ = IdentityOf(file_ + "-wal");
    index_ = IdentityOf(file_ + "-shm");

    begin_ = PrepareSqlite(db, "BEGIN IMMEDIATE");
    commit_ = PrepareSqlite(db, "COMMIT");
    rollback_ = PrepareSqlite(db, "ROLLBACK");
    insert_ = PrepareSqlite(db, "INSERT INTO links (code, link, created) VALUES (?1, ?2, ?3) "
                                "ON CONFLICT (link) DO NOTHING");
    codeOfLink_ = PrepareSqlite(db, "SELECT code FROM links WHERE link = ?1");
}

SqliteStore::~SqliteStore()
{
    // The readers close before the writer, so the last connection to close is the one that
    // checkpoints the log into the file.
    readers_.closeIdle();
}

std::unique_ptr<SqliteStore::ReadConnection> SqliteStore::openReader() const
{
    auto reader = std::make_unique<ReadConnection>();
    reader->connection = OpenSqlite(file_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
    ExecuteSqlite(reader->connection.get(), "PRAGMA query_only=ON");
    reader->linkOfCode =
        PrepareSqlite(reader->connection.get(), "SELECT link FROM links WHERE code = ?1");
    return reader;
}

std::optional<std::string> SqliteStore::find(std::string_view code)
{
    auto reader = readers_.take([this] { return openReader(); });
    sqlite3* db = reader->connection.get();
    sqlite3_stmt* select = reader->linkOfCode.get();
    std::optional<std::string> link;
    {
        const StatementUse use(select);
        BindText(db, select, 1, code);
        if (StepSqlite(db, select, "looking a code up"))
            link = ColumnText(select, 0);
    }
    reader.giveBack();
    return link;
}

std::vector<std::string> SqliteStore::createAll(std::span<const std::string> links)
{
    const std::lock_guard lock(writeMutex_);
    sqlite3* db = writer_.get();
    const sqlite3_int64 now = std::chrono::duration_cast<std::chrono::seconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
    {
        const StatementUse use(begin_.get());
        StepSqlite(db, begin_.get(), "beginning a transaction");
    }
    std::vector<std::string> codes;
    std::uint64_t added = 0;
    try {
        for (const std::string& link : links) {
            bool isNew = false;
            codes.push_back(createInTransaction(link, now, isNew));
            added += isNew ? 1 : 0;
        }
        const StatementUse use(commit_.get());
        StepSqlite(db, commit_.get(), "committing");
    } catch (...) {
        if (!sqlite3_get_autocommit(db)) {
            const StatementUse use(rollback_.get());
            sqlite3_step(rollback_.get()); // the first failure is the one reported
        }
        throw;
    }
    throwIfSwapped();
    links_.fetch_add(added, std::memory_order_relaxed);
    return codes;
}

std::string SqliteStore::createInTransaction(std::string_view link, sqlite3_int64 now, bool& added)
{
    sqlite3* db = writer_.get();
    for (int draw = 0; draw < CodeDraws; ++draw) {
        const std::string code = newCode_();
        const StatementUse use(insert_.get());
        BindText(db, insert_.get(), 1, code);
        BindText(db, insert_.get(), 2, link);
        CheckSqlite(db, sqlite3_bind_int64(insert_.get(), 3, now), "binding a value");
        const int inserted = sqlite3_step(insert_.get());
        // Only the code can clash here: a link already kept is no conflict but nothing to do.
        if (inserted == SQLITE_CONSTRAINT_PRIMARYKEY)
            continue;
        if (inserted != SQLITE_DONE)
            CheckSqlite(db, inserted, "keeping a link");
        added = sqlite3_changes(db) > 0;
        const StatementUse useSelect(codeOfLink_.get());
        BindText(db, codeOfLink_.get(), 1, link);
        if (!StepSqlite(db, codeOfLink_.get(), "reading a link's code"))
            throw StoreError("a kept link has no code");
        return ColumnText(codeOfLink_.get(), 0);
    }
    throw NoFreeCode();
}

bool SqliteStore::healthy()
{
    try {
        const SqliteConnection connection = OpenSqlite(file_, SQLITE_OPEN_READWRITE);
        return ReadSchemaVersion(connection.get()) == SchemaVersion;
    } catch (const StoreError&) {
        return false;
    }
}

std::optional<std::string> SqliteStore::probe()
{
    const std::lock_guard lock(writeMutex_);
    throwIfSwapped();
    sqlite3* db = writer_.get();
    try {
        CheckSqlite(db, sqlite3_exec(db, HealthCheck, nullptr, nullptr, nullptr),
                    "writing to the store");
    } catch (const StoreError& error) {
        if (!sqlite3_get_autocommit(db))
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        return error.what();
    }
    throwIfSwapped();
    return std::nullopt;
}

std::optional<SqliteStore::Swap> SqliteStore::swapReason() const
{
    const std::string path = std::filesystem::absolute(file_).string();
    int moved = 0;
    if (sqlite3_file_control(writer_.get(), "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK &&
        moved)
        return Swap{IdentityOf(file_) ? "the store's file " + path + " was replaced by another file"
                                      : "the store's file " + path + " was removed",
                    true};
    if (log_ && IdentityOf(file_ + "-wal") != log_)
        return Swap{"the store's write-ahead log " + path + "-wal was removed or replaced", false};
    if (index_ && IdentityOf(file_ + "-shm") != index_)
        return Swap{"the store's shared index " + path + "-shm was removed or replaced", false};
    return std::nullopt;
}

void SqliteStore::throwIfSwapped()
{
    const auto swap = swapReason();
    if (!swap)
        return;
    std::string said = swap->reason;
    if (!savedAside_) {
        savedAside_ = true;
        const std::string copy = SavedCopyName(file_);
        try {
            CopyStore(writer_.get(), copy);
            said += "; every link the service kept is saved in " + copy;
        } catch (const StoreError& error) {
            said += std::string("; the links it kept could not be saved: ") + error.what();
        }
        if (swap->fileItself) {
            // The log and index this connection opened are the old file's: left at the path, the
            // next start would lay the old file's pages over the one there now.
            std::error_code ignored;
            if (log_ && IdentityOf(file_ + "-wal") == log_)
                std::filesystem::remove(file_ + "-wal", ignored);
            if (index_ && IdentityOf(file_ + "-shm") == index_)
                std::filesystem::remove(file_ + "-shm", ignored);
        } else {
            // The file itself is still the store: what only its log held goes back into it.
            sqlite3_wal_checkpoint_v2(writer_.get(), "main", SQLITE_CHECKPOINT_PASSIVE, nullptr,
                                      nullptr);
        }
    }
    throw StoreSwapped(said);
}

} // namespace Share
