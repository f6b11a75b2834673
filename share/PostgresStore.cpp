#include "PostgresStore.h"

#include "ServiceLog.h"
#include "StoreAddress.h"

#include <algorithm>
#include <unordered_map>

namespace Share {

namespace {

using Clock = PostgresConnection::Clock;

// How long a starting service waits for its database.
constexpr std::chrono::seconds StartTime{10};

// Held while one instance makes or checks the tables, so that instances starting together do
// not make them twice. Any number will do that no other program on the database uses.
constexpr std::string_view SchemaLock = "SELECT pg_advisory_xact_lock(5640170253)";

// A link's key is its SHA-256: the unique constraint is on the key, since an index entry cannot
// hold the longest links.
constexpr std::string_view CreateTables = R"(
CREATE TABLE links (
    code text COLLATE "C" PRIMARY KEY,
    link text NOT NULL,
    link_key bytea NOT NULL UNIQUE,
    created bigint NOT NULL
);
INSERT INTO schema_version (version) VALUES (1);
)";

// A batch is a few statements whatever its size: each is a round trip that counts against the
// deadline. Rows go in in the order given.
constexpr std::string_view InsertAll =
    "INSERT INTO links (code, link, link_key, created) "
    "SELECT code, link, sha256(convert_to(link, 'UTF8')), $3::bigint "
    "FROM unnest($1::text[], $2::text[]) WITH ORDINALITY AS given(code, link, position) "
    "ORDER BY position ON CONFLICT DO NOTHING";

constexpr std::string_view CodesOfLinks =
    "SELECT link, code FROM links WHERE link_key IN "
    "(SELECT sha256(convert_to(link, 'UTF8')) FROM unnest($1::text[]) AS given(link)) "
    "AND link = ANY ($1::text[])";

// A text array as PostgreSQL reads one: each element quoted, its quotes and backslashes escaped.
std::string ArrayText(const std::vector<std::string>& elements)
{
    std::string text = "{";
    for (const std::string& element : elements) {
        if (text.size() > 1)
            text += ',';
        text += '"';
        for (const char c : element) {
            if (c == '"' || c == '\\')
                text += '\\';
            text += c;
        }
        text += '"';
    }
    return text + "}";
}

std::optional<std::string> FirstValue(const PostgresResult& result)
{
    if (PQntuples(result.get()) == 0 || PQgetisnull(result.get(), 0, 0))
        return std::nullopt;
    return std::string(PQgetvalue(result.get(), 0, 0),
                       static_cast<std::size_t>(PQgetlength(result.get(), 0, 0)));
}

void CheckOrMakeSchema(PostgresConnection& connection, Clock::time_point deadline)
{
    connection.execute("BEGIN", deadline);
    connection.execute(SchemaLock, deadline);
    connection.execute("CREATE TABLE IF NOT EXISTS schema_version (version integer NOT NULL)",
                       deadline);
    const auto version =
        FirstValue(connection.query("SELECT max(version) FROM schema_version", {}, deadline));
    if (!version)
        connection.execute(CreateTables, deadline);
    else if (*version != std::to_string(LinkStore::SchemaVersion))
        throw StoreError("the database's schema version is " + *version +
                         ", this program knows version " +
                         std::to_string(LinkStore::SchemaVersion) +
                         "; run the newer vantrel-share that made it");
    connection.execute("COMMIT", deadline);
}

} // namespace

PostgresStore::PostgresStore(std::string address, CodeSource newCode)
    : address_(std::move(address)), description_(RedactedStoreAddress(address_)),
      newCode_(std::move(newCode))
{
    const auto deadline = Clock::now() + StartTime;
    auto connection = std::make_unique<PostgresConnection>(address_, deadline);
    CheckOrMakeSchema(*connection, deadline);
    connections_.keep(std::move(connection));
}

void PostgresStore::withConnection(const Work& work)
{
    if (paused_.load(std::memory_order_relaxed)) {
        const std::lock_guard lock(stateMutex_);
        if (Clock::now() < pausedUntil_)
            throw StoreUnavailable();
        paused_ = false;
    }
    const auto deadline = Clock::now() + OperationTime;
    for (int attempt = 0;; ++attempt) {
        try {
            auto connection = connections_.take(
                [&] { return std::make_unique<PostgresConnection>(address_, deadline); });
            try {
                work(*connection, deadline);
            } catch (const StoreError&) {
                // What failed on a connection is not known to have rolled back until the
                // connection is gone, so it is never given back.
                if (connection.reused() && attempt == 0 && connection->broken()) {
                    connections_.closeIdle();
                    continue;
                }
                throw;
            }
            connection.giveBack();
        } catch (const StoreError& error) {
            markFailed(error);
            throw;
        }
        markAnswering();
        return;
    }
}

void PostgresStore::markFailed(const std::exception& error)
{
    const std::lock_guard lock(stateMutex_);
    if (!failing_.exchange(true))
        LogLine("the database " + description_ + " fails (" + error.what() +
                "); answering 503 until it is back");
    pausedUntil_ = Clock::now() + RetryPause;
    paused_ = true;
}

void PostgresStore::markAnswering()
{
    if (!failing_.load(std::memory_order_relaxed))
        return;
    const std::lock_guard lock(stateMutex_);
    if (failing_.exchange(false))
        LogLine("the database " + description_ + " answers again");
}

std::optional<std::string> PostgresStore::find(std::string_view code)
{
    std::optional<std::string> link;
    withConnection([&](PostgresConnection& connection, Clock::time_point deadline) {
        link = FirstValue(
            connection.query("SELECT link FROM links WHERE code = $1", {code}, deadline));
    });
    return link;
}

std::optional<std::string> PostgresStore::codeOf(std::string_view link)
{
    std::optional<std::string> code;
    withConnection([&](PostgresConnection& connection, Clock::time_point deadline) {
        code = FirstValue(connection.query("SELECT code FROM links WHERE link_key = "
                                           "sha256(convert_to($1, 'UTF8')) AND link = $1",
                                           {link}, deadline));
    });
    return code;
}

std::vector<std::string> PostgresStore::createAll(std::span<const std::string> links)
{
    // Every instance inserts in the same order, so two batches waiting on each other's new links
    // cannot deadlock.
    std::vector<std::string> sorted(links.begin(), links.end());
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    const std::string now = std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                               std::chrono::system_clock::now().time_since_epoch())
                                               .count());
    std::unordered_map<std::string, std::string> codes;
    withConnection([&](PostgresConnection& connection, Clock::time_point deadline) {
        codes.clear();
        connection.execute("BEGIN", deadline);
        std::vector<std::string> pending = sorted;
        for (int draw = 0; draw < CodeDraws && !pending.empty(); ++draw) {
            std::vector<std::string> drawn;
            for (std::size_t i = 0; i < pending.size(); ++i)
                drawn.push_back(newCode_());
            connection.query(InsertAll, {ArrayText(drawn), ArrayText(pending), now}, deadline);
            // What was not inserted is kept already (perhaps just now by another instance, whose
            // commit the insert waited for), or drew a code that is taken.
            const PostgresResult kept =
                connection.query(CodesOfLinks, {ArrayText(pending)}, deadline);
            for (int row = 0; row < PQntuples(kept.get()); ++row)
                codes[PQgetvalue(kept.get(), row, 0)] = PQgetvalue(kept.get(), row, 1);
            std::erase_if(pending, [&](const std::string& link) { return codes.contains(link); });
        }
        if (!pending.empty())
            throw NoFreeCode();
        connection.execute("COMMIT", deadline);
    });
    std::vector<std::string> answer;
    for (const std::string& link : links)
        answer.push_back(codes.at(link));
    return answer;
}

bool PostgresStore::healthy()
{
    try {
        std::optional<std::string> version;
        withConnection([&](PostgresConnection& connection, Clock::time_point deadline) {
            version = FirstValue(
                connection.query("SELECT max(version) FROM schema_version", {}, deadline));
        });
        return version == std::to_string(SchemaVersion);
    } catch (const StoreError&) {
        return false;
    }
}

} // namespace Share
