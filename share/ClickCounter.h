#pragma once

// Whether a redirect is a person's click, and if so added to the counts in memory: the rules of
// ClickFilter, then RepeatClicks, each redirect left out counted by its reason. Costs a redirect
// no store and no wait; the counts reach the store through StoreUpkeep.

#include "ClickCounts.h"
#include "ClickFilter.h"
#include "Metrics.h"
#include "RepeatClicks.h"

#include <chrono>
#include <functional>
#include <string_view>

namespace Share {

class ClickCounter
{
public:
    using Clock = std::chrono::system_clock;
    using Now = std::function<Clock::time_point()>;

    // Codes and days held in memory at most (some tens of megabytes, reached only while the store
    // is down), and clients remembered for repeats (a few megabytes, taken at start): 100,000
    // clients in ten minutes is more than one instance meets; beyond it the oldest count again.
    static constexpr std::size_t HeldCodeDays = 200000;
    static constexpr std::size_t RememberedClients = 100000;

    ClickCounter(ServiceMetrics& metrics, Now now = Clock::now);

    // The redirect of `code` for `request` from `client` (the address after the trusted proxies).
    void redirected(const ClickRequest& request, std::string_view client, std::string_view code);

    ClickCounts& counts() { return counts_; }
    Clock::time_point now() const { return now_(); }

private:
    ServiceMetrics& metrics_;
    Now now_;
    const NonHumanAgents robots_ = NonHumanAgents::BuiltIn();
    RepeatClicks repeats_{RememberedClients};
    ClickCounts counts_{HeldCodeDays};
};

} // namespace Share
