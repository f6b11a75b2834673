/*
 * Passes each redirect through the request's own rules, then the repeat check, and adds what is
 * left to the counts. A redirect that the rules turn away never reaches the repeat check.
 */
#include "ClickCounter.h"

#include "UtcDays.h"

namespace Share {

ClickCounter::ClickCounter(ServiceMetrics& metrics, Now now)
    : metrics_(metrics), now_(std::move(now))
{}

void ClickCounter::redirected(const ClickRequest& request, std::string_view client,
                              std::string_view code)
{
    if (const auto reason = WhyNotCounted(request, robots_)) {
        metrics_.countUncountedClick(*reason);
        return;
    }
    // Read once, so the repeat check and the day counted agree at midnight.
    const Clock::time_point at = now_();
    if (repeats_.isRepeat(client, request.userAgent, code, at)) {
        metrics_.countUncountedClick(UncountedClick::Repeat);
        return;
    }
    counts_.add(code, UtcDayOf(at));
    metrics_.countClick();
}

} // namespace Share
