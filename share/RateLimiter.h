#pragma once

// How many new links each client may ask for: a token bucket per client, refilled at a steady
// rate up to a burst. The table is bounded: a bucket idle long enough to be full again is the
// same as none and goes, and beyond the cap the longest unused goes first.

#include <chrono>
#include <cstddef>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>

namespace Share {

class RateLimiter
{
public:
    using Clock = std::chrono::steady_clock;

    // `perMinute` > 0 tokens a minute, at most `burst` >= 1 kept, at most `maxClients` >= 1
    // buckets.
    RateLimiter(double perMinute, double burst, std::size_t maxClients);

    // Takes a token of `client`'s bucket at `now`: zero when there was one, else how long until
    // there is, in whole seconds rounded up (for Retry-After).
    std::chrono::seconds take(const std::string& client, Clock::time_point now);
    // What take would answer at `now`, taking nothing and keeping no new bucket.
    std::chrono::seconds wait(const std::string& client, Clock::time_point now) const;

    std::size_t clients() const;

private:
    struct Bucket
    {
        double tokens;
        Clock::time_point updated;
        std::list<std::string>::iterator place; // in used_
    };

    void evict(Clock::time_point now);
    double tokensAt(const Bucket& bucket, Clock::time_point now) const;
    std::chrono::seconds waitFor(double tokens) const;

    const double perSecond_;
    const double burst_;
    const std::size_t maxClients_;
    const Clock::duration refillTime_; // from empty to full
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Bucket> buckets_;
    std::list<std::string> used_; // most recently used first
};

} // namespace Share
