/*
 * Sorts --database texts by their prefix and, for PostgreSQL ones, has libpq parse them, both to
 * check the form and to pick out the parts that may be shown. Parsing opens no connection, and
 * each call parses afresh, with no state kept between calls.
 */
#include "StoreAddress.h"

#include <libpq-fe.h>

#include <memory>

namespace Share {

namespace {

struct ConninfoFree
{
    void operator()(PQconninfoOption* options) const { PQconninfoFree(options); }
};
using Conninfo = std::unique_ptr<PQconninfoOption, ConninfoFree>;

Conninfo ParseConninfo(std::string_view text)
{
    // Null stands for a text libpq cannot parse; its message is freed unread, and freeing the null
    // left on success does nothing.
    char* error = nullptr;
    Conninfo options(PQconninfoParse(std::string(text).c_str(), &error));
    PQfreemem(error);
    return options;
}

} // namespace

bool IsSqliteAddress(std::string_view text)
{
    // A bare "sqlite:" is seven characters and names no path.
    return text.starts_with("sqlite:") && text.size() > 7;
}

bool IsPostgresAddress(std::string_view text)
{
    return text.starts_with("postgresql://") || text.starts_with("postgres://");
}

bool IsStoreAddress(std::string_view text)
{
    return IsSqliteAddress(text) || (IsPostgresAddress(text) && ParseConninfo(text) != nullptr);
}

std::string RedactedStoreAddress(std::string_view text)
{
    if (!IsPostgresAddress(text))
        return std::string(text);
    const Conninfo options = ParseConninfo(text);
    if (!options)
        return "postgresql://(not shown)";
    std::string user, host, port, database;
    for (const PQconninfoOption* option = options.get(); option->keyword; ++option) {
        // libpq lists the options it knows, with null for those without a value.
        if (!option->val)
            continue;
        const std::string_view keyword = option->keyword;
        if (keyword == "user")
            user = option->val;
        else if (keyword == "host")
            host = option->val;
        else if (keyword == "port")
            port = option->val;
        else if (keyword == "dbname")
            database = option->val;
    }
    std::string redacted = "postgresql://";
    if (!user.empty())
        redacted += user + "@";
    // An IPv6 host gets its brackets back, so ::1 with port 5432 shows as [::1]:5432; a leading
    // slash marks a socket directory.
    redacted +=
        host.find(':') != std::string::npos && !host.starts_with('/') ? "[" + host + "]" : host;
    if (!port.empty())
        redacted += ":" + port;
    return redacted + "/" + database;
}

} // namespace Share
