#include "RateLimiter.h"

#include <algorithm>
#include <cmath>

namespace Share {

RateLimiter::RateLimiter(double perMinute, double burst, std::size_t maxClients)
    : perSecond_(perMinute / 60), burst_(burst), maxClients_(maxClients),
      refillTime_(std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double>(burst / perSecond_)))
{}

std::chrono::seconds RateLimiter::take(const std::string& client, Clock::time_point now)
{
    const std::lock_guard lock(mutex_);
    evict(now);
    auto found = buckets_.find(client);
    if (found == buckets_.end()) {
        if (buckets_.size() >= maxClients_) {
            buckets_.erase(used_.back());
            used_.pop_back();
        }
        used_.push_front(client);
        found = buckets_.emplace(client, Bucket{burst_, now, used_.begin()}).first;
    } else {
        used_.splice(used_.begin(), used_, found->second.place);
    }
    Bucket& bucket = found->second;
    if (now > bucket.updated) {
        bucket.tokens = tokensAt(bucket, now);
        bucket.updated = now;
    }
    if (bucket.tokens >= 1) {
        bucket.tokens -= 1;
        return std::chrono::seconds(0);
    }
    return waitFor(bucket.tokens);
}

std::chrono::seconds RateLimiter::wait(const std::string& client, Clock::time_point now) const
{
    const std::lock_guard lock(mutex_);
    const auto found = buckets_.find(client);
    if (found == buckets_.end())
        return std::chrono::seconds(0);
    const double tokens = tokensAt(found->second, now);
    return tokens >= 1 ? std::chrono::seconds(0) : waitFor(tokens);
}

double RateLimiter::tokensAt(const Bucket& bucket, Clock::time_point now) const
{
    const std::chrono::duration<double> elapsed = now - bucket.updated;
    if (elapsed.count() <= 0)
        return bucket.tokens;
    return std::min(burst_, bucket.tokens + elapsed.count() * perSecond_);
}

std::chrono::seconds RateLimiter::waitFor(double tokens) const
{
    const double wait = std::ceil((1 - tokens) / perSecond_);
    return std::chrono::seconds(std::max<long long>(1, static_cast<long long>(wait)));
}

std::size_t RateLimiter::clients() const
{
    const std::lock_guard lock(mutex_);
    return buckets_.size();
}

void RateLimiter::evict(Clock::time_point now)
{
    // The least recently used are at the back: stop at the first that may not be full yet.
    while (!used_.empty()) {
        const auto last = buckets_.find(used_.back());
        if (now - last->second.updated < refillTime_)
            break;
        buckets_.erase(last);
        used_.pop_back();
    }
}

} // namespace Share
