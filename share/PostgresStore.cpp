/*
 * Keeps links, their disabled state and their daily clicks in PostgreSQL. The constructor brings
 * the tables up to date on a connection of its own, then leaves it to the pool. After that each
 * operation hands its statements as a lambda to withConnection, which sets the deadline, lends a
 * connection, tries once more when an idle one turns out dead, and after a failure refuses work
 * for a while. A lambda may therefore run twice and must start its results afresh. Where several
 * statements belong together the lambda opens a transaction itself, and a failure inside it is
 * undone by dropping the connection.
 */
#include "PostgresStore.h"

#include "ServiceLog.h"
#include "StoreAddress.h"
#include "UtcDays.h"

#include <algorithm>
#include <cstdlib>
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

// Version 2: each link's state, every disable and enable (whose ids are the change counter
// instances read), and clicks per code and day.
constexpr std::string_view VersionTwo = R"(
ALTER TABLE links ADD COLUMN disabled boolean NOT NULL DEFAULT false;
CREATE INDEX links_disabled ON links (code) WHERE disabled;
CREATE TABLE link_states (
    id bigserial PRIMARY KEY,
    code text COLLATE "C" NOT NULL,
    disabled boolean NOT NULL,
    at bigint NOT NULL,
    reason text NOT NULL
);
CREATE INDEX link_states_of_code ON link_states (code, id);
CREATE TABLE clicks (
    code text COLLATE "C" NOT NULL,
    day date NOT NULL,
    clicks bigint NOT NULL,
    PRIMARY KEY (code, day)
);
UPDATE schema_version SET version = 2;
)";

// Held by each disable or enable until it commits, so that the ids of changes become visible in
// their order: an instance that has read change n never later finds one below n.
constexpr std::string_view StateLock = "SELECT pg_advisory_xact_lock(5640170254)";

// Only codes whose state really changes are updated, logged and returned: when a and b are to be
// disabled and a is already, only b gets a row in link_states and comes back. Unknown codes are
// passed over in the same way. Being one statement, it cannot change a link without recording the
// change.
constexpr std::string_view SetStates =
    "WITH changed AS (UPDATE links SET disabled = $2::boolean "
    "WHERE code = ANY ($1::text[]) AND disabled <> $2::boolean RETURNING code) "
    "INSERT INTO link_states (code, disabled, at, reason) "
    "SELECT code, $2::boolean, $3::bigint, $4 FROM changed ORDER BY code RETURNING code";

// In the order of the key on every instance, so that two adding to the same rows cannot
// deadlock.
constexpr std::string_view AddClicks =
    "INSERT INTO clicks (code, day, clicks) "
    "SELECT code, day::date, clicks::bigint "
    "FROM unnest($1::text[], $2::text[], $3::text[]) AS given(code, day, clicks) "
    "ORDER BY code, day "
    "ON CONFLICT (code, day) DO UPDATE SET clicks = clicks.clicks + excluded.clicks";

// record reads these columns by number, so their order is part of the contract. The lateral join
// picks the newest change; being a left join, it keeps a link that was never changed, with NULL
// for the time and the reason. A link without clicks counts 0.
constexpr std::string_view RecordOfCode =
    "SELECT l.code, l.link, l.created, l.disabled, s.at, s.reason, "
    "(SELECT coalesce(sum(c.clicks), 0) FROM clicks c WHERE c.code = l.code) "
    "FROM links l LEFT JOIN LATERAL (SELECT at, reason FROM link_states "
    "WHERE code = l.code ORDER BY id DESC LIMIT 1) s ON true WHERE l.code = $1";

// A NULL column comes out as an empty string, so where the difference matters the caller asks
// PQgetisnull first.
std::string Value(const PostgresResult& result, int row, int column)
{
    return std::string(PQgetvalue(result.get(), row, column),
                       static_cast<std::size_t>(PQgetlength(result.get(), row, column)));
}

// The columns hold seconds since the Unix epoch. A NULL must not come here: std::stoll throws on
// the empty text it reads as.
std::chrono::sys_seconds SecondsOf(const std::string& text)
{
    return std::chrono::sys_seconds(std::chrono::seconds(std::stoll(text)));
}

// A batch is a few statements whatever its size: each is a round trip that counts against the
// deadline. Rows go in in the order given.
constexpr std::string_view InsertAll =
    "INSERT INTO links (code, link, link_key, created) "
    "SELECT code, link, sha256(convert_to(link, 'UTF8')), $3::bigint "
    "FROM unnest($1::text[], $2::text[]) WITH ORDINALITY AS given(code, link, position) "
    "ORDER BY position ON CONFLICT DO NOTHING";

// The hash finds the row through its unique index, and the comparison of the link itself settles
// the match. Links not stored have no row and the order is open, so each row carries its link
// along with the code.
constexpr std::string_view CodesOfLinks =
    "SELECT link, code FROM links WHERE link_key IN "
    "(SELECT sha256(convert_to(link, 'UTF8')) FROM unnest($1::text[]) AS given(link)) "
    "AND link = ANY ($1::text[])";

// A text array as PostgreSQL reads one: each element quoted, its quotes and backslashes escaped.
std::string ArrayText(const std::vector<std::string>& elements)
{
    std::string text = "{";
    for (const std::string& element : elements) {
        // Longer than the brace means an element went before; even an empty one added its two
        // quotes. The elements a,b and c"d give {"a,b","c\"d"}, and no elements give {}.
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

// No row and a NULL answer alike. max(version) over an empty table is one row holding NULL, which
// is how a new database is told from one with tables.
std::optional<std::string> FirstValue(const PostgresResult& result)
{
    if (PQntuples(result.get()) == 0 || PQgetisnull(result.get(), 0, 0))
        return std::nullopt;
    return std::string(PQgetvalue(result.get(), 0, 0),
                       static_cast<std::size_t>(PQgetlength(result.get(), 0, 0)));
}

// Everything happens in one transaction, so a half-made schema is never seen. The lock comes
// before the first CREATE TABLE, as two instances creating the same table at once can fail even
// with IF NOT EXISTS; it is let go when the transaction ends. On a throw there is no ROLLBACK
// here: the constructor's connection is destroyed, and the server then undoes the work.
void CheckOrMakeSchema(PostgresConnection& connection, Clock::time_point deadline)
{
    connection.execute("BEGIN", deadline);
    connection.execute(SchemaLock, deadline);
    connection.execute("CREATE TABLE IF NOT EXISTS schema_version (version integer NOT NULL)",
                       deadline);
    const auto version =
        FirstValue(connection.query("SELECT max(version) FROM schema_version", {}, deadline));
    // The steps build on each other: a new database runs both scripts, the first leaving version 1
    // and the second making it 2, while one at version 1 runs only the second. A further version
    // needs its own step here, in order.
    if (!version)
        connection.execute(CreateTables, deadline);
    if (!version || *version == "1")
        connection.execute(VersionTwo, deadline);
    else if (*version != std::to_string(LinkStore::SchemaVersion))
        throw StoreError("the database's schema version is " + *version +
                         ", this program knows version " +
                         std::to_string(LinkStore::SchemaVersion) +
                         "; run the newer vantrel-share that made it");
    connection.execute("COMMIT", deadline);
}

} // namespace

// One deadline covers connecting, the schema and the count. None of it goes through
// withConnection, so a database that fails here makes construction throw instead of starting a
// pause. description_ is made from the member address_, which must therefore be declared before
// it.
PostgresStore::PostgresStore(std::string address, CodeSource newCode,
                             std::chrono::milliseconds operationTime)
    : address_(std::move(address)), description_(RedactedStoreAddress(address_)),
      newCode_(std::move(newCode)), operationTime_(operationTime)
{
    const auto deadline = Clock::now() + StartTime;
    auto connection = std::make_unique<PostgresConnection>(address_, deadline);
    CheckOrMakeSchema(*connection, deadline);
    connection->execute("CREATE TABLE IF NOT EXISTS health (id integer PRIMARY KEY CHECK (id = 1), "
                        "checked timestamptz NOT NULL)",
                        deadline);
    // The count is read once; from then on createAll adds what it inserts itself.
    if (const auto count =
            FirstValue(connection->query("SELECT count(*) FROM links", {}, deadline)))
        links_ = std::stoull(*count);
    connections_.keep(std::move(connection));
}

// Runs `work` on a pooled connection and returns only when it succeeded. `work` has to do its own
// BEGIN and COMMIT, and has to bear being run a second time from the start.
void PostgresStore::withConnection(const Work& work)
{
    // Without a pause no lock is taken. The flag only says that the time is worth reading, and the
    // time is read under the mutex. While the pause lasts, the request is refused without touching
    // the database, and as this is outside the try below, a refusal does not prolong the pause.
    if (paused_.load(std::memory_order_relaxed)) {
        const std::lock_guard lock(stateMutex_);
        if (Clock::now() < pausedUntil_)
            throw StoreUnavailable();
        paused_ = false;
    }
    // Set once for both attempts, so the second has only the time the first left over.
    const auto deadline = Clock::now() + operationTime_;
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
                    // A connection that had lain idle may have been closed by the server long
                    // before, for instance by a restart, which says nothing about the database
                    // now. Its idle companions have probably met the same end, so they are closed
                    // too, and the second attempt does not pick up another dead one. A fresh
                    // connection that breaks, or a second failure, is thrown on.
                    connections_.closeIdle();
                    continue;
                }
                throw;
            }
            // Reached only when `work` has finished, so a connection with an open or failed
            // transaction does not return to the pool.
            connection.giveBack();
        } catch (const StoreError& error) {
            markFailed(error);
            throw;
        }
        markAnswering();
        return;
    }
}

// exchange tells whether this is the first failure since the database last answered, so an outage
// is logged once however many requests meet it. Each further failure moves the end of the pause to
// RetryPause from now.
void PostgresStore::markFailed(const std::exception& error)
{
    const std::lock_guard lock(stateMutex_);
    if (!failing_.exchange(true))
        LogLine("the database " + description_ + " fails (" + error.what() +
                    "); answering 503 until it is back",
                LogPriority::Warning);
    pausedUntil_ = Clock::now() + RetryPause;
    paused_ = true;
}

// Called after each success, so the usual case costs one atomic read and no lock. The flag is
// exchanged again under the mutex because several threads may get past the first look, and only
// one of them should log.
void PostgresStore::markAnswering()
{
    if (!failing_.load(std::memory_order_relaxed))
        return;
    const std::lock_guard lock(stateMutex_);
    if (failing_.exchange(false))
        LogLine("the database " + description_ + " answers again", LogPriority::Notice);
}

// Nullopt means no such code. A disabled link is returned like any other: the query does not look
// at its state.
std::optional<std::string> PostgresStore::find(std::string_view code)
{
    std::optional<std::string> link;
    withConnection([&](PostgresConnection& connection, Clock::time_point deadline) {
        link = FirstValue(
            connection.query("SELECT link FROM links WHERE code = $1", {code}, deadline));
    });
    return link;
}

std::vector<std::string> PostgresStore::createAll(std::span<const std::string> links)
{
    // Every instance inserts in the same order, so two batches waiting on each other's new links
    // cannot deadlock.
    std::vector<std::string> sorted(links.begin(), links.end());
    std::sort(sorted.begin(), sorted.end());
    // unique drops only neighbours, hence the sort before it. A link given twice now draws one
    // code.
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    const std::string now = std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                               std::chrono::system_clock::now().time_since_epoch())
                                               .count());
    std::unordered_map<std::string, std::string> codes;
    std::uint64_t added = 0;
    withConnection([&](PostgresConnection& connection, Clock::time_point deadline) {
        // A first attempt that broke off may have left codes and a count that were never
        // committed.
        codes.clear();
        added = 0;
        connection.execute("BEGIN", deadline);
        std::vector<std::string> pending = sorted;
        // Each round gives the links still without a code a new draw. Say A is stored already, B
        // draws a free code and C one that is taken: the insert adds B alone, the query finds A
        // and B, and C stays for the next round. Two equal codes within one draw end the same way,
        // the later link staying pending.
        for (int draw = 0; draw < CodeDraws && !pending.empty(); ++draw) {
            std::vector<std::string> drawn;
            for (std::size_t i = 0; i < pending.size(); ++i)
                drawn.push_back(newCode_());
            const PostgresResult inserted =
                connection.query(InsertAll, {ArrayText(drawn), ArrayText(pending), now}, deadline);
            // libpq gives the number of inserted rows as text; rows passed over by ON CONFLICT are
            // not in it.
            added += std::strtoull(PQcmdTuples(inserted.get()), nullptr, 10);
            // What was not inserted is kept already (perhaps just now by another instance, whose
            // commit the insert waited for), or drew a code that is taken.
            const PostgresResult kept =
                connection.query(CodesOfLinks, {ArrayText(pending)}, deadline);
            for (int row = 0; row < PQntuples(kept.get()); ++row)
                codes[PQgetvalue(kept.get(), row, 0)] = PQgetvalue(kept.get(), row, 1);
            std::erase_if(pending, [&](const std::string& link) { return codes.contains(link); });
        }
        // Thrown before the COMMIT, so the links that did get a code in this batch are not kept
        // either.
        if (!pending.empty())
            throw NoFreeCode();
        connection.execute("COMMIT", deadline);
    });
    // Only after the commit, so a batch that failed is not counted.
    links_.fetch_add(added, std::memory_order_relaxed);
    std::vector<std::string> answer;
    // One code for each link given, in the caller's order and with repeats: x, y, x answers the
    // code of x twice.
    for (const std::string& link : links)
        answer.push_back(codes.at(link));
    return answer;
}

std::optional<LinkRecord> PostgresStore::record(std::string_view code)
{
    std::optional<LinkRecord> found;
    withConnection([&](PostgresConnection& connection, Clock::time_point deadline) {
        const PostgresResult row = connection.query(RecordOfCode, {code}, deadline);
        // Leaves only the lambda: `found` stays empty, and the connection is given back as after
        // any success.
        if (PQntuples(row.get()) == 0)
            return;
        LinkRecord record{.code = Value(row, 0, 0),
                          .link = Value(row, 0, 1),
                          .created = SecondsOf(Value(row, 0, 2)),
                          .disabled = Value(row, 0, 3) == "t",
                          .changed = {},
                          .reason = {},
                          .clicks = std::stoull(Value(row, 0, 6))};
        // NULL here means the link was never disabled or enabled; `changed` and `reason` then stay
        // empty.
        if (!PQgetisnull(row.get(), 0, 4)) {
            record.changed = SecondsOf(Value(row, 0, 4));
            record.reason = Value(row, 0, 5);
        }
        found = std::move(record);
    });
    return found;
}

// The hash must be computed just as InsertAll does it, or the index would find nothing.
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

// strpos takes `containing` literally, with no wildcards, and finds an empty text in every link.
// `since` is inclusive; without it the smallest bigint lets all times through. The records given
// to `each` leave `changed` and `reason` empty and `clicks` at 0, whatever is stored.
void PostgresStore::forEachLink(std::string_view containing,
                                std::optional<std::chrono::sys_seconds> since,
                                const std::function<void(const LinkRecord&)>& each)
{
    const std::string from =
        since ? std::to_string(since->time_since_epoch().count()) : std::to_string(INT64_MIN);
    withConnection([&](PostgresConnection& connection, Clock::time_point deadline) {
        const PostgresResult rows =
            connection.query("SELECT code, link, created, disabled FROM links "
                             "WHERE strpos(link, $1) > 0 AND created >= $2::bigint "
                             "ORDER BY created, code",
                             {containing, from}, deadline);
        // All rows have arrived before the first call, so a query that fails and is tried again
        // does not repeat any. The connection stays lent out until the last call returns.
        for (int row = 0; row < PQntuples(rows.get()); ++row)
            each(LinkRecord{.code = Value(rows, row, 0),
                            .link = Value(rows, row, 1),
                            .created = SecondsOf(Value(rows, row, 2)),
                            .disabled = Value(rows, row, 3) == "t",
                            .changed = {},
                            .reason = {},
                            .clicks = 0});
    });
}

std::vector<std::string> PostgresStore::setDisabled(std::span<const std::string> codes,
                                                    bool disabled, std::string_view reason)
{
    const std::string given = ArrayText({codes.begin(), codes.end()});
    const std::string now = std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                               std::chrono::system_clock::now().time_since_epoch())
                                               .count());
    std::vector<std::string> changed;
    withConnection([&](PostgresConnection& connection, Clock::time_point deadline) {
        changed.clear();
        connection.execute("BEGIN", deadline);
        // Has to come before SetStates, which draws the ids of the changes.
        connection.execute(StateLock, deadline);
        const PostgresResult rows = connection.query(
            SetStates, {given, disabled ? "true" : "false", now, reason}, deadline);
        for (int row = 0; row < PQntuples(rows.get()); ++row)
            changed.push_back(Value(rows, row, 0));
        connection.execute("COMMIT", deadline);
    });
    return changed;
}

DisabledNow PostgresStore::disabledNow()
{
    DisabledNow now;
    withConnection([&](PostgresConnection& connection, Clock::time_point deadline) {
        now = {};
        // One statement, one snapshot: the last change and the codes it left disabled.
        const PostgresResult rows = connection.query(
            "SELECT (SELECT coalesce(max(id), 0) FROM link_states), code FROM "
            "(SELECT NULL::text AS code UNION ALL SELECT code FROM links WHERE disabled) AS each",
            {}, deadline);
        // The NULL row joined in front guarantees at least one row, so the last change is known
        // even when nothing is disabled. With change 7 the last and a and b disabled, the rows are
        // (7, NULL), (7, a) and (7, b); with no changes at all there is just (0, NULL).
        for (int row = 0; row < PQntuples(rows.get()); ++row) {
            now.lastChange = std::stoll(Value(rows, row, 0));
            if (!PQgetisnull(rows.get(), row, 1))
                now.codes.push_back(Value(rows, row, 1));
        }
    });
    return now;
}

// `after` itself is left out: 7 asks for 8 and up, so lastChange from disabledNow can be passed as
// it is. The ids may have gaps, as a sequence does not take back numbers drawn by a transaction
// that failed. Applied in this order, the last change of a code wins.
std::vector<StateChange> PostgresStore::changesSince(std::int64_t after)
{
    std::vector<StateChange> changes;
    withConnection([&](PostgresConnection& connection, Clock::time_point deadline) {
        changes.clear();
        const PostgresResult rows = connection.query(
            "SELECT id, code, disabled FROM link_states WHERE id > $1::bigint ORDER BY id",
            {std::to_string(after)}, deadline);
        for (int row = 0; row < PQntuples(rows.get()); ++row)
            changes.push_back(
                {std::stoll(Value(rows, row, 0)), Value(rows, row, 1), Value(rows, row, 2) == "t"});
    });
    return changes;
}

// The three arrays are matched by position, so each entry adds one element to all of them. A batch
// must not hold the same code and day twice: PostgreSQL refuses an ON CONFLICT update that would
// touch a row a second time. Counts are added to what is stored, 3 onto 5 making 8.
void PostgresStore::addClicks(std::span<const DayClicks> batch)
{
    if (batch.empty())
        return;
    std::vector<std::string> codes, days, clicks;
    for (const DayClicks& each : batch) {
        codes.push_back(each.code);
        days.push_back(DayText(each.day));
        clicks.push_back(std::to_string(each.clicks));
    }
    const std::string codesText = ArrayText(codes), daysText = ArrayText(days),
                      clicksText = ArrayText(clicks);
    withConnection([&](PostgresConnection& connection, Clock::time_point deadline) {
        connection.query(AddClicks, {codesText, daysText, clicksText}, deadline);
    });
}

// `from` is included. A day without clicks has no row and is missing from the answer rather than
// being 0.
std::vector<ClicksOnDay> PostgresStore::dailyClicks(std::string_view code,
                                                    std::chrono::sys_days from)
{
    std::vector<ClicksOnDay> days;
    withConnection([&](PostgresConnection& connection, Clock::time_point deadline) {
        days.clear();
        const PostgresResult rows =
            connection.query("SELECT to_char(day, 'YYYY-MM-DD'), clicks FROM clicks "
                             "WHERE code = $1 AND day >= $2::date ORDER BY day",
                             {code, DayText(from)}, deadline);
        for (int row = 0; row < PQntuples(rows.get()); ++row)
            if (const auto day = ReadDay(Value(rows, row, 0)))
                days.push_back({*day, std::stoull(Value(rows, row, 1))});
    });
    return days;
}

// Writes as well as reads, since a database that is read-only or out of space may still answer
// queries. The single row with id 1 is overwritten each time, so the table does not grow. Going
// through withConnection, a probe also starts or ends the failing state.
std::optional<std::string> PostgresStore::probe()
{
    try {
        withConnection([&](PostgresConnection& connection, Clock::time_point deadline) {
            connection.execute("BEGIN", deadline);
            connection.execute("INSERT INTO health (id, checked) VALUES (1, now()) "
                               "ON CONFLICT (id) DO UPDATE SET checked = excluded.checked",
                               deadline);
            connection.query("SELECT code FROM links LIMIT 1", {}, deadline);
            connection.execute("COMMIT", deadline);
        });
    } catch (const StoreError& error) {
        return error.what();
    }
    return std::nullopt;
}

// Reads only. A version table that is empty gives no version, which equals no text and so answers
// false, as does any version but this program's.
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
