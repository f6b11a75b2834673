#include "MissBudget.h"

namespace Share {

MissBudget::MissBudget(const NetworkRates& rates, std::size_t maxClients)
    : limiter_(rates, maxClients)
{}

LimitVerdict MissBudget::beforeLookup(const boost::asio::ip::address& client,
                                      Clock::time_point now) const
{
    return limiter_.check(client, now);
}

void MissBudget::countMiss(const boost::asio::ip::address& client, Clock::time_point now)
{
    // Lookups let through together may find a bucket empty by now: what is left is taken.
    limiter_.charge(client, now);
}

} // namespace Share
