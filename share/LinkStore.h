#pragma once

// Where links are kept: each link (as serialised) with its one code. SQLite for one machine,
// PostgreSQL for any number of instances sharing one database.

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

    virtual ~LinkStore() = default;

    // The link a code leads to, or nullopt for an unknown code.
    virtual std::optional<std::string> find(std::string_view code) = 0;

    // The codes of several links, made and committed in one transaction when they are new: one
    // wait for the disk for all, and none of them kept when it fails.
    virtual std::vector<std::string> createAll(std::span<const std::string> links) = 0;

    // The code of one link.
    std::string create(std::string_view link)
    {
        const std::string links[] = {std::string(link)};
        return createAll(links).front();
    }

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
    static constexpr int SchemaVersion = 1;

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
// tables made or checked, with the codes followed lately in front of it (RecentCodesStore); throws
// StoreError when it cannot be.
std::unique_ptr<LinkStore> OpenLinkStore(const std::string& address, LinkStore::CodeSource newCode);

} // namespace Share
