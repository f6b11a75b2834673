#include "ClickCounts.h"

#include <functional>

namespace Share {

ClickCounts::ClickCounts(std::size_t capacity) : capacity_(capacity) {}

std::size_t ClickCounts::KeyHash::operator()(const Key& key) const
{
    return std::hash<std::string>()(key.code) ^
           (std::hash<long long>()(key.day.time_since_epoch().count()) * 0x9E3779B97F4A7C15ULL);
}

void ClickCounts::add(std::string_view code, std::chrono::sys_days day, std::uint64_t clicks)
{
    const std::lock_guard lock(mutex_);
    addLocked(std::string(code), day, clicks);
}

std::vector<DayClicks> ClickCounts::take()
{
    std::unordered_map<Key, std::uint64_t, KeyHash> taken;
    {
        const std::lock_guard lock(mutex_);
        taken.swap(counts_);
    }
    std::vector<DayClicks> batch;
    batch.reserve(taken.size());
    for (auto& [key, clicks] : taken)
        batch.push_back({key.code, key.day, clicks});
    return batch;
}

void ClickCounts::putBack(std::vector<DayClicks> batch)
{
    const std::lock_guard lock(mutex_);
    for (DayClicks& entry : batch)
        addLocked(std::move(entry.code), entry.day, entry.clicks);
}

std::uint64_t ClickCounts::dropped() const
{
    const std::lock_guard lock(mutex_);
    return dropped_;
}

std::size_t ClickCounts::size() const
{
    const std::lock_guard lock(mutex_);
    return counts_.size();
}

void ClickCounts::addLocked(std::string code, std::chrono::sys_days day, std::uint64_t clicks)
{
    Key key{std::move(code), day};
    const auto found = counts_.find(key);
    if (found != counts_.end()) {
        found->second += clicks;
        return;
    }
    if (counts_.size() >= capacity_) {
        dropped_ += clicks;
        return;
    }
    counts_.emplace(std::move(key), clicks);
}

} // namespace Share
