#include "SqliteStore.h"

#include <chrono>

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

} // namespace

struct SqliteStore::ReadConnection
{
    SqliteConnection connection;
    SqliteStatement linkOfCode;
    SqliteStatement codeOfLink;
};

SqliteStore::SqliteStore(const std::filesystem::path& file, CodeSource newCode)
    : file_(file.string()), description_("sqlite:" + std::filesystem::absolute(file).string()),
      newCode_(std::move(newCode))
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
    reader->codeOfLink =
        PrepareSqlite(reader->connection.get(), "SELECT code FROM links WHERE link = ?1");
    return reader;
}

std::optional<std::string> SqliteStore::readOne(SqliteStatement ReadConnection::*statement,
                                                std::string_view value, const char* doing)
{
    auto reader = readers_.take([this] { return openReader(); });
    sqlite3* db = reader->connection.get();
    sqlite3_stmt* select = ((*reader).*statement).get();
    std::optional<std::string> found;
    {
        const StatementUse use(select);
        BindText(db, select, 1, value);
        if (StepSqlite(db, select, doing))
            found = ColumnText(select, 0);
    }
    reader.giveBack();
    return found;
}

std::optional<std::string> SqliteStore::find(std::string_view code)
{
    return readOne(&ReadConnection::linkOfCode, code, "looking a code up");
}

std::optional<std::string> SqliteStore::codeOf(std::string_view link)
{
    return readOne(&ReadConnection::codeOfLink, link, "looking a link up");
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
    try {
        for (const std::string& link : links)
            codes.push_back(createInTransaction(link, now));
        const StatementUse use(commit_.get());
        StepSqlite(db, commit_.get(), "committing");
    } catch (...) {
        if (!sqlite3_get_autocommit(db)) {
            const StatementUse use(rollback_.get());
            sqlite3_step(rollback_.get()); // the first failure is the one reported
        }
        throw;
    }
    return codes;
}

std::string SqliteStore::createInTransaction(std::string_view link, sqlite3_int64 now)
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

} // namespace Share
