#pragma once

// Where links are kept: each link (as serialised) with its one code. SQLite for one machine,
// PostgreSQL for any number of instances sharing one database.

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

    // The code a link (as serialised) has, or nullopt when it is not kept; makes none.
    virtual std::optional<std::string> codeOf(std::string_view link) = 0;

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
// tables made or checked, with the codes followed lately in front of it (RecentCodesStore), each
// link it finds passed by `check` before it is kept there (none: every link is); throws
// StoreError when it cannot be.
std::unique_ptr<LinkStore> OpenLinkStore(const std::string& address, LinkStore::CodeSource newCode,
                                         LinkStore::LinkCheck check = {});

} // namespace Share
