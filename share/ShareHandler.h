#pragma once

// What the service answers each request, decided without a socket or a thread of its own: the
// routes, the link policy, the limit on new links, the store's failures, the pages and the
// counters. The connection reads a request's head, asks here, and sends what it is given.

#include "Answer.h"
#include "Metrics.h"

#include <boost/asio/ip/address.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>

#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace Share {

class ClickCounter;
struct ClickRequest;
class ConnectionSlots;
class CreationLimits;
class DisabledCodes;
class LinkPolicy;
class LinkStore;
class MissBudget;
class StoreHealth;
class TrustedProxies;

using Request = boost::beast::http::request<boost::beast::http::empty_body>;

// What the connection knows of a request beyond its head.
struct Arrival
{
    boost::asio::ip::address peer;
    bool bodyFollows; // a body comes after the head, which the service never reads
    bool mayStayOpen; // the connection is not stopping
    std::chrono::steady_clock::time_point started; // when the head had come
};

class ShareHandler
{
public:
    // What the answers draw on; all of it outlives the handler.
    struct Parts
    {
        const LinkPolicy& policy;
        LinkStore& store;
        std::string publicBase; // short links are publicBase + "/" + code
        ServiceMetrics& metrics;
        const ConnectionSlots& connections; // for the gauge at /metrics
        CreationLimits* creationLimits;     // null: creations are not limited
        const TrustedProxies& trustedProxies;
        const DisabledCodes& disabledCodes; // answered 410, and 403 for their links
        ClickCounter& clicks;               // every redirect goes by it
        bool publicStats;                   // /<code>+ and /<code>+.json answered
        const StoreHealth& health;          // what /healthz answers
        std::string_view version;           // at /metrics
        MissBudget* missBudget = nullptr;   // null: lookups of unknown codes are not limited
    };

    explicit ShareHandler(Parts parts);

    // From any thread. A code known in memory is answered here; one that is not comes back as a
    // Lookup, to be given to lookUp where waiting for the store holds up no connection.
    Answer handle(const Request& request, const Arrival& arrival) const;

    // Asks the store for `lookup`'s code, or whether it answers, and answers (a redirect or a
    // page); may wait for the store.
    Answer lookUp(const Lookup& lookup) const;

    // The answer to `lookup` when too many lookups wait for the store already.
    Response lookupShed(const Lookup& lookup) const;

    // The answer to `creation` once the writer kept its link as `code`, or failed (nullopt).
    Response created(const Creation& creation, const std::optional<std::string>& code,
                     bool mayStayOpen) const;

    // A head that could not be read (400, 414, 431): a page, and the connection closes.
    Response unreadable(unsigned status, std::chrono::steady_clock::time_point started) const;

private:
    struct Asked; // one request as the routes read it

    Answer shorten(const Asked& asked, const Request& request, const boost::asio::ip::address& peer,
                   std::string_view query) const;
    Answer redirect(const Asked& asked, const Request& request,
                    const boost::asio::ip::address& peer, std::string_view code) const;
    Answer found(const Asked& asked, std::string_view code, std::string&& link,
                 const ClickRequest& click, const boost::asio::ip::address& client) const;
    Response stats(const Asked& asked, std::string_view code, bool asJson) const;
    boost::asio::ip::address clientOf(const Request& request,
                                      const boost::asio::ip::address& peer) const;
    Response tooMany(const Asked& asked, std::chrono::seconds retryAfter) const;
    Response storeFailed(const Asked& asked, const std::exception* error) const;
    Response page(const Asked& asked, unsigned status, std::string body) const;
    Response finish(const Asked& asked, Response&& response) const;

    Parts parts_;
};

} // namespace Share
