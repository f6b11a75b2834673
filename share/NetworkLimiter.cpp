/*
 * Turns a client's address into up to three bucket keys and asks one RateLimiter per network size
 * about them. An IPv4 client uses the first level alone, an IPv6 one the first three keys in the
 * order of levels_. take looks at the levels before it touches one, while charge takes without
 * looking. The limiters share one mutex, held from the first look to the last token.
 */
#include "NetworkLimiter.h"

#include "ClientAddress.h"

#include <algorithm>

namespace Share {

namespace net = boost::asio;

namespace {

// No limiter for a rate of zero or less: the loops below skip a level whose optional is empty. A
// burst under 1 becomes 1, room for one whole token.
std::optional<RateLimiter> LimiterFor(BucketRate rate, std::size_t maxClients)
{
    if (rate.perMinute <= 0)
        return std::nullopt;
    return std::optional<RateLimiter>(std::in_place, rate.perMinute, std::max(1.0, rate.burst),
                                      maxClients);
}

} // namespace

// From 60 a minute and 30 at once come 120 and 60 for the /56, 240 and 120 for the /48.
NetworkRates NetworkRates::Scaled(BucketRate address)
{
    return {address,
            {2 * address.perMinute, 2 * address.burst},
            {4 * address.perMinute, 4 * address.burst}};
}

std::string NetworkKey(const net::ip::address& client, unsigned bits)
{
    const net::ip::address plain = Unmapped(client);
    if (plain.is_v4()) {
        const auto bytes = plain.to_v4().to_bytes();
        std::string key(1, '\x04'); // no IPv6 prefix is 4 bits long here
        key.append(bytes.begin(), bytes.end());
        return key;
    }
    // The length leads the key, so a /56 and a /48 of one address never share a name.
    bits = std::min(bits, 128U);
    auto bytes = plain.to_v6().to_bytes();
    std::string key(1, static_cast<char>(bits));
    for (unsigned i = 0; i < (bits + 7) / 8; ++i) {
        // Whole bytes are kept as they are; in a split one the low bits go: for 60 bits the eighth
        // byte keeps 4, and 0xFF00 >> 4 masks it with 0xF0.
        const unsigned kept = std::min(8U, bits - i * 8);
        key += static_cast<char>(bytes[i] & (0xFF00U >> kept));
    }
    return key;
}

// The order must be that of KeysOf, since a level finds its key by index.
NetworkLimiter::NetworkLimiter(const NetworkRates& rates, std::size_t maxClients)
    : levels_{Level{LimitLevel::Address, 64, LimiterFor(rates.address, maxClients)},
              Level{LimitLevel::Network56, 56, LimiterFor(rates.network56, maxClients)},
              Level{LimitLevel::Network48, 48, LimiterFor(rates.network48, maxClients)}}
{}

std::array<std::string, 3> NetworkLimiter::KeysOf(const net::ip::address& client, bool& v6)
{
    v6 = Unmapped(client).is_v6();
    if (!v6)
        return {NetworkKey(client, 64), std::string(), std::string()};
    return {NetworkKey(client, 64), NetworkKey(client, 56), NetworkKey(client, 48)};
}

// The caller holds mutex_. On equal waits the smaller network is named: 0, 3 and 3 seconds answer
// 3 from the /56.
LimitVerdict NetworkLimiter::checkLocked(const std::array<std::string, 3>& keys, bool v6,
                                         Clock::time_point now) const
{
    LimitVerdict verdict;
    for (std::size_t i = 0; i < levels_.size(); ++i) {
        const Level& level = levels_[i];
        // An IPv4 client is counted by its address alone.
        if (!level.limiter || (i > 0 && !v6))
            continue;
        const auto wait = level.limiter->wait(keys[i], now);
        if (wait > verdict.retryAfter)
            verdict = {wait, level.name};
    }
    return verdict;
}

LimitVerdict NetworkLimiter::check(const net::ip::address& client, Clock::time_point now) const
{
    bool v6 = false;
    const auto keys = KeysOf(client, v6);
    const std::lock_guard lock(mutex_);
    return checkLocked(keys, v6, now);
}

LimitVerdict NetworkLimiter::take(const net::ip::address& client, Clock::time_point now)
{
    bool v6 = false;
    const auto keys = KeysOf(client, v6);
    const std::lock_guard lock(mutex_);
    // Looking and taking under one lock keeps another thread from using the token in between.
    const LimitVerdict verdict = checkLocked(keys, v6, now);
    if (!verdict.allowed())
        return verdict;
    for (std::size_t i = 0; i < levels_.size(); ++i) {
        if (levels_[i].limiter && (i == 0 || v6))
            levels_[i].limiter->take(keys[i], now);
    }
    return verdict;
}

void NetworkLimiter::charge(const net::ip::address& client, Clock::time_point now)
{
    bool v6 = false;
    const auto keys = KeysOf(client, v6);
    const std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < levels_.size(); ++i) {
        if (levels_[i].limiter && (i == 0 || v6))
            levels_[i].limiter->take(keys[i], now);
    }
}

} // namespace Share
