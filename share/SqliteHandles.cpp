#include "SqliteHandles.h"

namespace Share {

namespace {

// How long a connection waits for another's lock before it reports the store busy.
constexpr int BusyTimeoutMilliseconds = 5000;

} // namespace

void CheckSqlite(sqlite3* connection, int result, std::string_view what)
{
    if (result == SQLITE_OK)
        return;
    std::string message(what);
    message += ": ";
    message += connection ? sqlite3_errmsg(connection) : sqlite3_errstr(result);
    throw StoreError(message);
}

SqliteConnection OpenSqlite(const std::string& file, int flags)
{
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(file.c_str(), &raw, flags, nullptr);
    // A handle comes back even when the open fails, to carry the message.
    SqliteConnection connection(raw);
    if (!connection)
        throw StoreError("cannot open " + file + ": out of memory");
    CheckSqlite(connection.get(), opened, "cannot open " + file);
    CheckSqlite(connection.get(), sqlite3_extended_result_codes(connection.get(), 1),
                "extended result codes");
    CheckSqlite(connection.get(), sqlite3_busy_timeout(connection.get(), BusyTimeoutMilliseconds),
                "busy timeout");
    return connection;
}

SqliteStatement PrepareSqlite(sqlite3* connection, std::string_view sql)
{
    sqlite3_stmt* raw = nullptr;
    const int prepared = sqlite3_prepare_v3(connection, sql.data(), static_cast<int>(sql.size()),
                                            SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
    SqliteStatement statement(raw);
    CheckSqlite(connection, prepared, "preparing a statement"); // its text is no cause to log
    if (!statement)
        throw StoreError("no statement in: " + std::string(sql));
    return statement;
}

void ExecuteSqlite(sqlite3* connection, const char* sql)
{
    CheckSqlite(connection, sqlite3_exec(connection, sql, nullptr, nullptr, nullptr),
                "running a statement");
}

bool StepSqlite(sqlite3* connection, sqlite3_stmt* statement, std::string_view what)
{
    const int stepped = sqlite3_step(statement);
    if (stepped == SQLITE_ROW)
        return true;
    if (stepped == SQLITE_DONE)
        return false;
    CheckSqlite(connection, stepped, what);
    return false;
}

} // namespace Share
