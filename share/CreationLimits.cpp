/*
 * Asks the client's buckets and the service's ceiling first, and takes from both only when neither
 * calls for a wait, all under one lock.
 */
#include "CreationLimits.h"

namespace Share {

CreationLimits::CreationLimits(const NetworkRates& perClient, std::size_t ceiling,
                               std::size_t maxClients)
    : clients_(perClient, maxClients), ceiling_(ceiling)
{}

LimitVerdict CreationLimits::take(const boost::asio::ip::address& client, Clock::time_point now)
{
    const std::lock_guard lock(mutex_);
    LimitVerdict verdict = clients_.check(client, now);
    // The longer wait is the one reported; when equal, the client's own verdict stands.
    if (const auto wait = ceiling_.wait(now); wait > verdict.retryAfter)
        verdict = {wait, LimitLevel::Service};
    if (!verdict.allowed())
        return verdict;
    clients_.take(client, now);
    ceiling_.count(now);
    return verdict;
}

} // namespace Share
