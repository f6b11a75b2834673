#include "PostgresConnection.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace Share {

namespace {

// libpq's message on one line, as the service's log lines are.
std::string Trimmed(const char* message)
{
    std::string text;
    for (const char* c = message ? message : ""; *c; ++c) {
        if (*c == '\n') {
            while (c[1] == '\t' || c[1] == ' ')
                ++c;
            text += "; ";
        } else {
            text += *c;
        }
    }
    while (text.ends_with("; ") || text.ends_with(' '))
        text.erase(text.size() - (text.ends_with("; ") ? 2 : 1));
    return text.empty() ? "no message" : text;
}

} // namespace

PostgresConnection::PostgresConnection(const std::string& address, Clock::time_point deadline)
{
    const char* keywords[] = {"dbname", "client_encoding", nullptr};
    const char* values[] = {address.c_str(), "UTF8", nullptr};
    connection_.reset(PQconnectStartParams(keywords, values, 1));
    if (!connection_)
        throw StoreError("cannot connect to the database: out of memory");
    if (PQstatus(connection_.get()) == CONNECTION_BAD)
        fail("cannot connect to the database");
    while (true) {
        const PostgresPollingStatusType state = PQconnectPoll(connection_.get());
        if (state == PGRES_POLLING_OK)
            break;
        if (state == PGRES_POLLING_FAILED)
            fail("cannot connect to the database");
        await(state == PGRES_POLLING_WRITING, deadline, "connecting to the database");
    }
    // Notices ("relation already exists, skipping") are not the service's to print.
    PQsetNoticeProcessor(
        connection_.get(), [](void*, const char*) {}, nullptr);
    // Queries are sent without blocking too: a full socket buffer must not hold the thread.
    if (PQsetnonblocking(connection_.get(), 1) != 0)
        fail("cannot connect to the database");
}

void PostgresConnection::execute(std::string_view sql, Clock::time_point deadline)
{
    if (!PQsendQuery(connection_.get(), std::string(sql).c_str()))
        fail("cannot send a statement");
    finish(deadline, "running statements");
}

PostgresResult PostgresConnection::query(std::string_view sql,
                                         std::initializer_list<std::string_view> values,
                                         Clock::time_point deadline)
{
    std::vector<std::string> texts(values.begin(), values.end());
    std::vector<const char*> pointers;
    for (const std::string& text : texts)
        pointers.push_back(text.c_str());
    // Parameters go apart from the statement: nothing a client sends is read as SQL.
    if (!PQsendQueryParams(connection_.get(), std::string(sql).c_str(),
                           static_cast<int>(pointers.size()), nullptr, pointers.data(), nullptr,
                           nullptr, 0))
        fail("cannot send a query");
    return finish(deadline, "querying");
}

bool PostgresConnection::broken() const
{
    return PQstatus(connection_.get()) != CONNECTION_OK;
}

PostgresResult PostgresConnection::finish(Clock::time_point deadline, std::string_view what)
{
    PGconn* connection = connection_.get();
    while (true) {
        const int flushed = PQflush(connection);
        if (flushed < 0)
            fail(what);
        if (flushed == 0)
            break;
        await(true, deadline, what);
        if (!PQconsumeInput(connection))
            fail(what);
    }
    PostgresResult last;
    std::string error;
    while (true) {
        while (PQisBusy(connection)) {
            await(false, deadline, what);
            if (!PQconsumeInput(connection))
                fail(what);
        }
        PostgresResult result(PQgetResult(connection));
        if (!result)
            break;
        const ExecStatusType status = PQresultStatus(result.get());
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && error.empty())
            error = Trimmed(PQresultErrorMessage(result.get()));
        last = std::move(result);
    }
    if (!error.empty())
        throw StoreError(std::string(what) + ": " + error);
    if (!last)
        fail(what);
    return last;
}

void PostgresConnection::await(bool forWriting, Clock::time_point deadline, std::string_view what)
{
    pollfd socket{PQsocket(connection_.get()), static_cast<short>(forWriting ? POLLOUT : POLLIN),
                  0};
    if (socket.fd < 0)
        fail(what);
    while (true) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            throw StoreError(std::string(what) + ": no answer in time");
        const int ready = poll(&socket, 1, static_cast<int>(std::min<long long>(left, 1000)));
        if (ready > 0)
            return;
        if (ready < 0 && errno != EINTR)
            throw StoreError(std::string(what) + ": poll failed");
    }
}

void PostgresConnection::fail(std::string_view what)
{
    throw StoreError(std::string(what) + ": " + Trimmed(PQerrorMessage(connection_.get())));
}

} // namespace Share
