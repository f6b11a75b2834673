#pragma once

// What looking up codes the store does not hold may cost one client: a token bucket per client
// (NetworkLimiter: its address or /64, and its /56 and /48), one token per miss. Asked before a
// lookup that may reach the store, so that a client past its budget gets 429 with Retry-After
// instead of another lookup; a code found costs nothing.

#include "NetworkLimiter.h"

namespace Share {

class MissBudget
{
public:
    using Clock = NetworkLimiter::Clock;

    // Misses one client may have a minute and at once: a reader who mistypes a code, or follows
    // a few dead links, never comes near; its /56 and /48 as NetworkRates::Scaled makes them.
    static constexpr BucketRate DefaultPerClient{60, 30};
    // Buckets at each level at most, some 160 bytes each: under 10 MiB in all when addresses
    // without number miss; past it the longest unused go.
    static constexpr std::size_t DefaultMaxClients = 20000;

    explicit MissBudget(const NetworkRates& rates = NetworkRates::Scaled(DefaultPerClient),
                        std::size_t maxClients = DefaultMaxClients);

    // Zero when `client` may look a code up at `now`; else the Retry-After of the 429 it gets,
    // and the bucket that is empty.
    LimitVerdict beforeLookup(const boost::asio::ip::address& client, Clock::time_point now) const;
    // The store held no such code.
    void countMiss(const boost::asio::ip::address& client, Clock::time_point now);

private:
    NetworkLimiter limiter_;
};

} // namespace Share
