#pragma once

// Where links are kept: each link (as serialised) with its one code. SQLite for one machine,
// PostgreSQL for any number of instances sharing one database.

#include "ClickCounts.h"
#include "RecentCodes.h"
#include "StatsPages.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace Share {

class StoreError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The store failed a moment ago and is not asked again yet: said at once, so that an outage costs
// each request no wait and the log one line rather than one per request.
class StoreUnavailable : public StoreError
{
public:
    StoreUnavailable() : StoreError("the store is unavailable") {}
};

// A link the store holds that the service would not take today: written by hand, or by an
// instance with other settings. Answered as a failing store is, rather than sent on.
class StoredLinkRefused : public StoreError
{
public:
    using StoreError::StoreError;
};

// One kept link as the operator's commands show it.
struct LinkRecord
{
    std::string code;
    std::string link;
    std::chrono::sys_seconds created{};
    bool disabled = false;
    // The last disable or enable, if any: when, and the reason given.
    std::optional<std::chrono::sys_seconds> changed;
    std::string reason;
    std::uint64_t clicks = 0; // in all, as written to the store
};

// One disable or enable, as kept: ids grow with each, so an instance asks only for those after
// the last it saw.
struct StateChange
{
    std::int64_t id = 0;
    std::string code;
    bool disabled = false;
};

// The codes disabled now, and the number of the last change they include.
struct DisabledNow
{
    std::vector<std::string> codes;
    std::int64_t lastChange = 0;
};

// The file the store opened is no longer the one at its path (removed, or replaced by another):
// what is committed now would be lost at the next start, so the service stops rather than
// answer that a link is kept.
class StoreSwapped : public StoreError
{
public:
    using StoreError::StoreError;
};

class LinkStore
{
public:
    using CodeSource = std::function<std::string()>;
    // Whether a link read from the store may be sent on: the form it is sent in, or nullopt and
    // why not in `why`.
    using LinkCheck =
        std::function<std::optional<std::string>(const std::string& link, std::string& why)>;

    virtual ~LinkStore() = default;

    // The link a code leads to, or nullopt for an unknown code.
    virtual std::optional<std::string> find(std::string_view code) = 0;

    // What is known of a code without waiting for anything: its link, kept in memory, or that
    // the store said lately it holds no such code. A store that keeps nothing in memory knows
    // neither.
    virtual std::optional<std::string> findRecent(std::string_view) { return std::nullopt; }
    virtual bool knownMissing(std::string_view) { return false; }

    // The codes of several links, made and committed in one transaction when they are new: one
    // wait for the disk for all, and none of them kept when it fails.
    virtual std::vector<std::string> createAll(std::span<const std::string> links) = 0;

    // The code of one link.
    std::string create(std::string_view link)
    {
        const std::string links[] = {std::string(link)};
        return createAll(links).front();
    }

    // The link of `code` with its state and clicks; nullopt for an unknown code.
    virtual std::optional<LinkRecord> record(std::string_view code) = 0;

    // The code of a link kept exactly as `link` is written; nullopt when it is not kept.
    virtual std::optional<std::string> codeOf(std::string_view link) = 0;

    // Each link whose text holds `containing` (empty for all), made at `since` or later, in the
    // order they were made; their clicks not filled in.
    virtual void forEachLink(std::string_view containing,
                             std::optional<std::chrono::sys_seconds> since,
                             const std::function<void(const LinkRecord&)>& each) = 0;

    // Disables (or enables) the codes given, in one transaction, each kept with when and
    // `reason`; the codes whose state changed (not those already so, nor unknown ones).
    virtual std::vector<std::string> setDisabled(std::span<const std::string> codes, bool disabled,
                                                 std::string_view reason) = 0;

    // Read as one snapshot, so that the changes after `lastChange` are all that it lacks.
    virtual DisabledNow disabledNow() = 0;

    // The disables and enables after the one numbered `after`, oldest first; the cheap question
    // every instance asks each moment.
    virtual std::vector<StateChange> changesSince(std::int64_t after) = 0;

    // Clicks added to what each code and day has, in one transaction: instances sharing the store
    // each add their own.
    virtual void addClicks(std::span<const DayClicks> batch) = 0;

    // The clicks of `code` on each day from `from` on that has any.
    virtual std::vector<ClicksOnDay> dailyClicks(std::string_view code,
                                                 std::chrono::sys_days from) = 0;

    // What is kept in front of the store about `code` is dropped: it has changed.
    virtual void forgetCached(std::string_view /*code*/) {}

    // Whether the store answers now.
    virtual bool healthy() = 0;

    // Why the store cannot keep new links now, nullopt when it reads and writes; throws
    // StoreSwapped when its file is no longer the one it opened. Waits for the disk: never on an
    // I/O thread.
    virtual std::optional<std::string> probe()
    {
        return healthy() ? std::nullopt : std::optional<std::string>("the store does not answer");
    }

    // The links kept, as counted at the start and added to by this process since.
    virtual std::uint64_t linksKept() const { return 0; }

    // What the store is, for logs: never a password.
    virtual const std::string& description() const = 0;

    // The version of the tables this program writes.
    static constexpr int SchemaVersion = 2;

protected:
    // A code already taken is drawn again; with 62^7 codes, running out of tries means the random
    // source is broken rather than the store full.
    static constexpr int CodeDraws = 16;

    static StoreError NoFreeCode()
    {
        return StoreError("no free code in " + std::to_string(CodeDraws) + " draws");
    }
};

// The store `address` names ("sqlite:PATH" or a postgresql:// connection string), opened and its
// tables made or checked, with the codes followed lately in front of it (RecentCodesStore, within
// `cacheBudget` bytes), each link it finds passed by `check` before it is kept there (none: every
// link is); throws StoreError when it cannot be.
std::unique_ptr<LinkStore> OpenLinkStore(const std::string& address, LinkStore::CodeSource newCode,
                                         std::size_t cacheBudget = RecentCodes::DefaultBudget,
                                         LinkStore::LinkCheck check = {});

// The same for the operator's commands, which may wait up to `eachWait` for each call rather than
// the fraction of a second a request may.
std::unique_ptr<LinkStore> OpenLinkStoreForCommands(const std::string& address,
                                                    std::chrono::seconds eachWait);

} // namespace Share
