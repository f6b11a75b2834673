#pragma once

// Whether a client may have a new link now: its own buckets (NetworkLimiter: its address or /64,
// and its /56 and /48) and the service's ceiling. A creation takes from all of them or from
// none, so a client held back by the ceiling keeps its allowance.

#include "NetworkLimiter.h"
#include "ServiceCeiling.h"

#include <mutex>

namespace Share {

class CreationLimits
{
public:
    using Clock = NetworkLimiter::Clock;

    // New links one client may ask for a minute and at once (--create-rate, --create-burst),
    // its /56 and /48 twice and four times that by default (--create-rate-56 and the like); and
    // the whole service a minute.
    static constexpr BucketRate DefaultPerClient{30, 20};
    static constexpr std::size_t DefaultCeiling = 600;
    // Buckets at each level at most: some megabytes, however many addresses ask.
    static constexpr std::size_t DefaultMaxClients = 100000;

    // A `perClient` rate of 0 at a level leaves that level unlimited; a `ceiling` of 0, the
    // service.
    CreationLimits(const NetworkRates& perClient, std::size_t ceiling,
                   std::size_t maxClients = DefaultMaxClients);

    // For one creation by `client` at `now`: allowed, or refused with its Retry-After and what
    // held it back (for /metrics).
    LimitVerdict take(const boost::asio::ip::address& client, Clock::time_point now);

private:
    std::mutex mutex_;
    NetworkLimiter clients_;
    ServiceCeiling ceiling_;
};

} // namespace Share
