#include "RepeatClicks.h"

#include <string>

namespace Share {

namespace {

// Each part with its length in front, so that no two different triples read alike.
void AppendPart(std::string& out, std::string_view part)
{
    const auto size = static_cast<std::uint32_t>(part.size());
    for (int shift = 0; shift < 32; shift += 8)
        out += static_cast<char>((size >> shift) & 0xFF);
    out += part;
}

} // namespace

RepeatClicks::RepeatClicks(std::size_t capacity, KeySource newKey)
    : capacity_(capacity), newKey_(std::move(newKey))
{}

bool RepeatClicks::isRepeat(std::string_view client, std::string_view userAgent,
                            std::string_view code, Clock::time_point now)
{
    std::string parts;
    parts.reserve(12 + client.size() + userAgent.size() + code.size());
    AppendPart(parts, client);
    AppendPart(parts, userAgent);
    AppendPart(parts, code);

    const std::lock_guard lock(mutex_);
    const auto day = std::chrono::floor<std::chrono::days>(now);
    if (!started_ || day != day_)
        startDay(day);
    while (!order_.empty() && now - order_.front().at >= Window) {
        seen_.erase(order_.front().hash);
        order_.pop_front();
    }
    const std::uint64_t hash = SipHash24(key_, parts);
    if (seen_.contains(hash))
        return true;
    if (seen_.size() >= capacity_) {
        seen_.erase(order_.front().hash);
        order_.pop_front();
        ++forgottenEarly_;
    }
    seen_.emplace(hash, now);
    order_.push_back({now, hash});
    return false;
}

std::size_t RepeatClicks::size() const
{
    const std::lock_guard lock(mutex_);
    return seen_.size();
}

std::uint64_t RepeatClicks::forgottenEarly() const
{
    const std::lock_guard lock(mutex_);
    return forgottenEarly_;
}

void RepeatClicks::startDay(std::chrono::sys_days day)
{
    // Yesterday's hashes could only be matched with yesterday's key: they go with it.
    seen_.clear();
    order_.clear();
    key_ = newKey_();
    day_ = day;
    started_ = true;
}

} // namespace Share
