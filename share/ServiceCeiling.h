#pragma once

// The most new links the whole service makes a minute, whoever asks: at most `perMinute` in any
// 60 seconds, counted exactly from the times of the last `perMinute` (8 bytes each), so no
// burst at a minute's turn doubles it.

#include <chrono>
#include <cstddef>
#include <vector>

namespace Share {

class ServiceCeiling
{
public:
    using Clock = std::chrono::steady_clock;

    // 0: no ceiling.
    explicit ServiceCeiling(std::size_t perMinute);

    // Zero when one more may be made at `now`, else how long until one may, in whole seconds
    // rounded up.
    std::chrono::seconds wait(Clock::time_point now) const;
    // Counts one made at `now`; the caller asked wait first.
    void count(Clock::time_point now);

private:
    std::vector<Clock::time_point> made_; // a ring of the last ones, oldest at next_ once full
    std::size_t next_ = 0;
    std::size_t filled_ = 0;
};

} // namespace Share
