#pragma once

// SQLite's connections and statements as owned handles, and the checks every call goes through:
// a failed call throws StoreError with SQLite's own message.

#include "LinkStore.h"

#include <sqlite3.h>

#include <memory>
#include <string>
#include <string_view>

namespace Share {

struct SqliteConnectionCloser
{
    void operator()(sqlite3* connection) const { sqlite3_close_v2(connection); }
};
struct SqliteStatementFinalizer
{
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using SqliteConnection = std::unique_ptr<sqlite3, SqliteConnectionCloser>;
using SqliteStatement = std::unique_ptr<sqlite3_stmt, SqliteStatementFinalizer>;

// Throws StoreError naming `what` unless `result` is SQLITE_OK.
void CheckSqlite(sqlite3* connection, int result, std::string_view what);

// `flags` as sqlite3_open_v2 takes them, with extended result codes on and a busy timeout set.
SqliteConnection OpenSqlite(const std::string& file, int flags);

SqliteStatement PrepareSqlite(sqlite3* connection, std::string_view sql);

// Runs statements that return no rows.
void ExecuteSqlite(sqlite3* connection, const char* sql);

// Steps `statement` once: true for a row, false when done; throws on anything else.
bool StepSqlite(sqlite3* connection, sqlite3_stmt* statement, std::string_view what);

// Resets a kept statement and clears its bindings when the scope ends, whatever happened.
class StatementUse
{
public:
    explicit StatementUse(sqlite3_stmt* statement) : statement_(statement) {}
    ~StatementUse()
    {
        sqlite3_reset(statement_);
        sqlite3_clear_bindings(statement_);
    }
    StatementUse(const StatementUse&) = delete;
    StatementUse& operator=(const StatementUse&) = delete;

private:
    sqlite3_stmt* statement_;
};

} // namespace Share
