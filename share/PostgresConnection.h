#pragma once

// One libpq connection whose every wait has a deadline: connecting and each query are driven
// without blocking and given up when the deadline passes, so a database that stops answering
// costs a request a bounded wait rather than a hung thread. Failures throw StoreError with
// libpq's message.

#include "LinkStore.h"

#include <libpq-fe.h>

#include <chrono>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

namespace Share {

struct PostgresResultClear
{
    void operator()(PGresult* result) const { PQclear(result); }
};
using PostgresResult = std::unique_ptr<PGresult, PostgresResultClear>;

class PostgresConnection
{
public:
    using Clock = std::chrono::steady_clock;

    PostgresConnection(const std::string& address, Clock::time_point deadline);

    // Statements with no parameters, several at once allowed.
    void execute(std::string_view sql, Clock::time_point deadline);

    // One statement with text parameters ($1, $2…); the result of a query or command.
    PostgresResult query(std::string_view sql, std::initializer_list<std::string_view> values,
                         Clock::time_point deadline);

    // Whether the connection itself is gone, as opposed to a statement having failed on it.
    bool broken() const;

private:
    struct Finish
    {
        void operator()(PGconn* connection) const { PQfinish(connection); }
    };

    PostgresResult finish(Clock::time_point deadline, std::string_view what);
    void await(bool forWriting, Clock::time_point deadline, std::string_view what);
    [[noreturn]] void fail(std::string_view what);

    std::unique_ptr<PGconn, Finish> connection_;
};

} // namespace Share
