#include "SqliteStore.h"

#include "UtcDays.h"

#include <chrono>
#include <ctime>

namespace Share {

namespace {

// Version 2 adds to version 1's links their state, every disable and enable (whose ids are the
// change counter instances read), and clicks per code and day.
constexpr const char* LinksTable = R"(
CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS links (
    code TEXT PRIMARY KEY,
    link TEXT UNIQUE NOT NULL,
    created INTEGER NOT NULL
);
)";

constexpr const char* VersionTwo = R"(
ALTER TABLE links ADD COLUMN disabled INTEGER NOT NULL DEFAULT 0;
CREATE INDEX links_disabled ON links (code) WHERE disabled;
CREATE TABLE link_states (
    id INTEGER PRIMARY KEY,
    code TEXT NOT NULL,
    disabled INTEGER NOT NULL,
    at INTEGER NOT NULL,
    reason TEXT NOT NULL
);
CREATE INDEX link_states_of_code ON link_states (code, id);
CREATE TABLE clicks (
    code TEXT NOT NULL,
    day TEXT NOT NULL,
    clicks INTEGER NOT NULL,
    PRIMARY KEY (code, day)
) WITHOUT ROWID;
DELETE FROM schema_version;
INSERT INTO schema_version (version) VALUES (2);
)";

std::optional<int> SchemaVersionIn(sqlite3* connection)
{
    const SqliteStatement select =
        PrepareSqlite(connection, "SELECT max(version) FROM schema_version");
    if (!StepSqlite(connection, select.get(), "reading the schema version") ||
        sqlite3_column_type(select.get(), 0) == SQLITE_NULL)
        return std::nullopt;
    return sqlite3_column_int(select.get(), 0);
}

// Makes the tables, or brings those of an older version up to this one; in one transaction, so
// that a second instance starting at the same moment waits and then finds them made.
void MakeOrUpgradeSchema(sqlite3* connection)
{
    ExecuteSqlite(connection, "BEGIN IMMEDIATE");
    try {
        ExecuteSqlite(connection, LinksTable);
        const std::optional<int> version = SchemaVersionIn(connection);
        if (!version || *version == 1)
            ExecuteSqlite(connection, VersionTwo);
        ExecuteSqlite(connection, "COMMIT");
    } catch (...) {
        sqlite3_exec(connection, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

sqlite3_int64 SecondsNow()
{
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

int ReadSchemaVersion(sqlite3* connection)
{
    const std::optional<int> version = SchemaVersionIn(connection);
    if (!version)
        throw StoreError("the schema version is missing");
    return *version;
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
    MakeOrUpgradeSchema(db);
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
    changesReader_.reset();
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

void SqliteStore::inWriteTransaction(const std::function<void(sqlite3*)>& work)
{
    const std::lock_guard lock(writeMutex_);
    sqlite3* db = writer_.get();
    {
        const StatementUse use(begin_.get());
        StepSqlite(db, begin_.get(), "beginning a transaction");
    }
    try {
        work(db);
        const StatementUse use(commit_.get());
        StepSqlite(db, commit_.get(), "committing");
    } catch (...) {
        if (!sqlite3_get_autocommit(db)) {
            const StatementUse use(rollback_.get());
            sqlite3_step(rollback_.get()); // the first failure is the one reported
        }
        throw;
    }
}

void SqliteStore::withReader(const std::function<void(sqlite3*)>& work)
{
    auto reader = readers_.take([this] { return openReader(); });
    work(reader->connection.get());
    reader.giveBack();
}

std::optional<LinkRecord> SqliteStore::record(std::string_view code)
{
    std::optional<LinkRecord> found;
    withReader([&](sqlite3* db) {
        // One read transaction, so that the link, its state and its clicks agree.
        ExecuteSqlite(db, "BEGIN");
        try {
            const SqliteStatement link = PrepareSqlite(
                db, "SELECT code, link, created, disabled FROM links WHERE code = ?1");
            BindText(db, link.get(), 1, code);
            if (StepSqlite(db, link.get(), "looking a code up")) {
                LinkRecord record{.code = ColumnText(link.get(), 0),
                                  .link = ColumnText(link.get(), 1),
                                  .created = std::chrono::sys_seconds(
                                      std::chrono::seconds(sqlite3_column_int64(link.get(), 2))),
                                  .disabled = sqlite3_column_int(link.get(), 3) != 0,
                                  .changed = {},
                                  .reason = {},
                                  .clicks = 0};
                const SqliteStatement state =
                    PrepareSqlite(db, "SELECT at, reason FROM link_states WHERE code = ?1 "
                                      "ORDER BY id DESC LIMIT 1");
                BindText(db, state.get(), 1, code);
                if (StepSqlite(db, state.get(), "reading a code's state")) {
                    record.changed = std::chrono::sys_seconds(
                        std::chrono::seconds(sqlite3_column_int64(state.get(), 0)));
                    record.reason = ColumnText(state.get(), 1);
                }
                const SqliteStatement clicks = PrepareSqlite(
                    db, "SELECT coalesce(sum(clicks), 0) FROM clicks WHERE code = ?1");
                BindText(db, clicks.get(), 1, code);
                if (StepSqlite(db, clicks.get(), "adding a code's clicks up"))
                    record.clicks =
                        static_cast<std::uint64_t>(sqlite3_column_int64(clicks.get(), 0));
                found = std::move(record);
            }
        } catch (...) {
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
        ExecuteSqlite(db, "COMMIT");
    });
    return found;
}

std::optional<std::string> SqliteStore::codeOf(std::string_view link)
{
    std::optional<std::string> code;
    withReader([&](sqlite3* db) {
        const SqliteStatement select = PrepareSqlite(db, "SELECT code FROM links WHERE link = ?1");
        BindText(db, select.get(), 1, link);
        if (StepSqlite(db, select.get(), "looking a link up"))
            code = ColumnText(select.get(), 0);
    });
    return code;
}

void SqliteStore::forEachLink(std::string_view containing,
                              std::optional<std::chrono::sys_seconds> since,
                              const std::function<void(const LinkRecord&)>& each)
{
    withReader([&](sqlite3* db) {
        const SqliteStatement select =
            PrepareSqlite(db, "SELECT code, link, created, disabled FROM links "
                              "WHERE instr(link, ?1) > 0 AND created >= ?2 ORDER BY created, code");
        BindText(db, select.get(), 1, containing);
        CheckSqlite(db,
                    sqlite3_bind_int64(select.get(), 2,
                                       since ? since->time_since_epoch().count() : INT64_MIN),
                    "binding a value");
        while (StepSqlite(db, select.get(), "listing links"))
            each(LinkRecord{.code = ColumnText(select.get(), 0),
                            .link = ColumnText(select.get(), 1),
                            .created = std::chrono::sys_seconds(
                                std::chrono::seconds(sqlite3_column_int64(select.get(), 2))),
                            .disabled = sqlite3_column_int(select.get(), 3) != 0,
                            .changed = {},
                            .reason = {},
                            .clicks = 0});
    });
}

std::vector<std::string> SqliteStore::setDisabled(std::span<const std::string> codes, bool disabled,
                                                  std::string_view reason)
{
    std::vector<std::string> changed;
    inWriteTransaction([&](sqlite3* db) {
        changed.clear();
        const SqliteStatement update =
            PrepareSqlite(db, "UPDATE links SET disabled = ?2 WHERE code = ?1 AND disabled != ?2");
        const SqliteStatement keep = PrepareSqlite(
            db, "INSERT INTO link_states (code, disabled, at, reason) VALUES (?1, ?2, ?3, ?4)");
        const sqlite3_int64 now = SecondsNow();
        for (const std::string& code : codes) {
            {
                const StatementUse use(update.get());
                BindText(db, update.get(), 1, code);
                CheckSqlite(db, sqlite3_bind_int(update.get(), 2, disabled ? 1 : 0),
                            "binding a value");
                StepSqlite(db, update.get(), "changing a code's state");
            }
            if (sqlite3_changes(db) == 0)
                continue;
            const StatementUse use(keep.get());
            BindText(db, keep.get(), 1, code);
            CheckSqlite(db, sqlite3_bind_int(keep.get(), 2, disabled ? 1 : 0), "binding a value");
            CheckSqlite(db, sqlite3_bind_int64(keep.get(), 3, now), "binding a value");
            BindText(db, keep.get(), 4, reason);
            StepSqlite(db, keep.get(), "keeping a code's change");
            changed.push_back(code);
        }
    });
    return changed;
}

DisabledNow SqliteStore::disabledNow()
{
    DisabledNow now;
    withChangesReader([&](sqlite3* db) {
        ExecuteSqlite(db, "BEGIN");
        try {
            const SqliteStatement last =
                PrepareSqlite(db, "SELECT coalesce(max(id), 0) FROM link_states");
            if (StepSqlite(db, last.get(), "reading the last change"))
                now.lastChange = sqlite3_column_int64(last.get(), 0);
            const SqliteStatement codes =
                PrepareSqlite(db, "SELECT code FROM links WHERE disabled");
            while (StepSqlite(db, codes.get(), "listing disabled codes"))
                now.codes.push_back(ColumnText(codes.get(), 0));
        } catch (...) {
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
        ExecuteSqlite(db, "COMMIT");
    });
    return now;
}

std::vector<StateChange> SqliteStore::changesSince(std::int64_t after)
{
    std::vector<StateChange> changes;
    withChangesReader([&](sqlite3* db) {
        const SqliteStatement select = PrepareSqlite(
            db, "SELECT id, code, disabled FROM link_states WHERE id > ?1 ORDER BY id");
        CheckSqlite(db, sqlite3_bind_int64(select.get(), 1, after), "binding a value");
        while (StepSqlite(db, select.get(), "reading changes"))
            changes.push_back({sqlite3_column_int64(select.get(), 0), ColumnText(select.get(), 1),
                               sqlite3_column_int(select.get(), 2) != 0});
    });
    return changes;
}

void SqliteStore::withChangesReader(const std::function<void(sqlite3*)>& work)
{
    const std::lock_guard lock(changesMutex_);
    if (!changesReader_)
        changesReader_ = openReader();
    try {
        work(changesReader_->connection.get());
    } catch (const StoreError&) {
        changesReader_.reset(); // opened afresh next time
        throw;
    }
}

void SqliteStore::addClicks(std::span<const DayClicks> batch)
{
    if (batch.empty())
        return;
    inWriteTransaction([&](sqlite3* db) {
        const SqliteStatement upsert = PrepareSqlite(
            db, "INSERT INTO clicks (code, day, clicks) VALUES (?1, ?2, ?3) "
                "ON CONFLICT (code, day) DO UPDATE SET clicks = clicks + excluded.clicks");
        for (const DayClicks& clicks : batch) {
            const StatementUse use(upsert.get());
            BindText(db, upsert.get(), 1, clicks.code);
            BindText(db, upsert.get(), 2, DayText(clicks.day));
            CheckSqlite(
                db, sqlite3_bind_int64(upsert.get(), 3, static_cast<sqlite3_int64>(clicks.clicks)),
                "binding a value");
            StepSqlite(db, upsert.get(), "adding clicks");
        }
    });
}

std::vector<ClicksOnDay> SqliteStore::dailyClicks(std::string_view code, std::chrono::sys_days from)
{
    std::vector<ClicksOnDay> days;
    withReader([&](sqlite3* db) {
        const SqliteStatement select = PrepareSqlite(
            db, "SELECT day, clicks FROM clicks WHERE code = ?1 AND day >= ?2 ORDER BY day");
        BindText(db, select.get(), 1, code);
        BindText(db, select.get(), 2, DayText(from));
        while (StepSqlite(db, select.get(), "reading a code's clicks"))
            if (const auto day = ReadDay(ColumnText(select.get(), 0)))
                days.push_back(
                    {*day, static_cast<std::uint64_t>(sqlite3_column_int64(select.get(), 1))});
    });
    return days;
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
