#pragma once

// Limits per client that a network cannot split among its addresses: an IPv4 client is counted
// by its address; an IPv6 one by its /64 (one subscriber's share, filled with addresses at will),
// and also by its /56 and its /48, the networks a provider hands one household or one site, each
// a larger bucket of its own. A request passes only when every bucket of its client has a token,
// and then takes one from each, so a request refused at the /48 costs its /64 nothing.

#include "RateLimiter.h"

#include <boost/asio/ip/address.hpp>

#include <array>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>

namespace Share {

// Tokens a minute, and at most `burst` kept; a `perMinute` of 0 leaves the level unlimited.
struct BucketRate
{
    double perMinute = 0;
    double burst = 0;
};

struct NetworkRates
{
    BucketRate address; // an IPv4 address or an IPv6 /64
    BucketRate network56;
    BucketRate network48;

    // The larger networks' buckets from the address's: a /56 twice as large, a /48 four times,
    // so a household or a site with a few busy clients is not held back.
    static NetworkRates Scaled(BucketRate address);
};

// Which bucket held a request back.
enum class LimitLevel
{
    None,
    Address,
    Network56,
    Network48,
    Service,
};

struct LimitVerdict
{
    std::chrono::seconds retryAfter{0}; // whole seconds, for Retry-After; 0 when allowed
    LimitLevel heldBy = LimitLevel::None;

    bool allowed() const { return heldBy == LimitLevel::None; }
};

// The name a client's bucket is kept under at an IPv6 prefix of `bits`: the network's bytes,
// short enough up to a /64 to be kept inside the string itself, without an allocation. An IPv4
// client (IPv4-mapped too) is its address whatever the prefix.
std::string NetworkKey(const boost::asio::ip::address& client, unsigned bits);

class NetworkLimiter
{
public:
    using Clock = RateLimiter::Clock;

    // At most `maxClients` buckets at each level.
    NetworkLimiter(const NetworkRates& rates, std::size_t maxClients);

    // What take would answer, taking nothing.
    LimitVerdict check(const boost::asio::ip::address& client, Clock::time_point now) const;
    // A token from each of the client's buckets when each has one; else nothing is taken, and
    // the longest wait among them, with the bucket it comes from.
    LimitVerdict take(const boost::asio::ip::address& client, Clock::time_point now);
    // A token from each of the client's buckets that has one: for what has happened already.
    void charge(const boost::asio::ip::address& client, Clock::time_point now);

private:
    struct Level
    {
        LimitLevel name;
        unsigned bits;
        std::optional<RateLimiter> limiter;
    };

    LimitVerdict checkLocked(const std::array<std::string, 3>& keys, bool v6,
                             Clock::time_point now) const;
    static std::array<std::string, 3> KeysOf(const boost::asio::ip::address& client, bool& v6);

    std::array<Level, 3> levels_;
    mutable std::mutex mutex_;
};

} // namespace Share
