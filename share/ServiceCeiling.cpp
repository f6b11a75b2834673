/*
 * Keeps the times of the latest links in a ring as long as the ceiling, so the slot written next
 * holds the oldest time.
 */
#include "ServiceCeiling.h"

namespace Share {

namespace {

constexpr std::chrono::seconds Window{60};

} // namespace

ServiceCeiling::ServiceCeiling(std::size_t perMinute) : made_(perMinute) {}

std::chrono::seconds ServiceCeiling::wait(Clock::time_point now) const
{
    if (made_.empty() || filled_ < made_.size())
        return std::chrono::seconds(0);
    // Ceiling 3, links at 0, 10 and 20 s: asked at 45.5 s, the wait is 15.
    const Clock::time_point free = made_[next_] + Window;
    if (free <= now)
        return std::chrono::seconds(0);
    return std::chrono::ceil<std::chrono::seconds>(free - now);
}

void ServiceCeiling::count(Clock::time_point now)
{
    if (made_.empty())
        return;
    made_[next_] = now;
    next_ = (next_ + 1) % made_.size();
    if (filled_ < made_.size())
        ++filled_;
}

} // namespace Share
