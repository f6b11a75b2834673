/*
 * Keeps clicks in shards, each a table under its own mutex, with one atomic count of entries
 * bounding them all. Adding locks the calling thread's shard; taking, putting back and summing
 * lock one shard at a time, so no thread holds two shard locks.
 */
#include "ClickCounts.h"

#include <functional>
#include <thread>

namespace Share {

ClickCounts::ClickCounts(std::size_t capacity, std::size_t shards)
    : capacity_(capacity), shards_(std::make_unique<Shard[]>(shards)), shardCount_(shards)
{}

std::size_t ClickCounts::KeyHash::operator()(const Key& key) const
{
    // The multiplication spreads neighbouring days over the whole word, as a standard hash may
    // return an integer unchanged.
    return std::hash<std::string>()(key.code) ^
           (std::hash<long long>()(key.day.time_since_epoch().count()) * 0x9E3779B97F4A7C15ULL);
}

void ClickCounts::add(std::string_view code, std::chrono::sys_days day, std::uint64_t clicks)
{
    Shard& shard = shardOfThisThread();
    const std::lock_guard lock(shard.mutex);
    addTo(shard, {std::string(code), day}, clicks);
}

std::vector<DayClicks> ClickCounts::take()
{
    Table all;
    for (std::size_t i = 0; i < shardCount_; ++i) {
        Table taken;
        {
            const std::lock_guard lock(shards_[i].mutex);
            // Only the swap happens under the lock; adding up waits until it is released, so
            // threads adding clicks are held up briefly.
            taken.swap(shards_[i].counts);
        }
        // Lowered after the entries have left, so the count may be too high for a moment but never
        // too low, and the bound holds.
        held_ -= taken.size();
        for (auto& [key, clicks] : taken)
            all[key] += clicks;
    }
    std::vector<DayClicks> batch;
    batch.reserve(all.size());
    for (auto& [key, clicks] : all)
        batch.push_back({key.code, key.day, clicks});
    return batch;
}

void ClickCounts::putBack(std::vector<DayClicks> batch)
{
    // Spread over the shards, as a take adds them all up anyway.
    for (std::size_t i = 0; i < batch.size(); ++i) {
        Key key{std::move(batch[i].code), batch[i].day};
        Shard& shard = shards_[KeyHash()(key) % shardCount_];
        const std::lock_guard lock(shard.mutex);
        addTo(shard, std::move(key), batch[i].clicks);
    }
}

std::uint64_t ClickCounts::dropped() const
{
    std::uint64_t dropped = 0;
    for (std::size_t i = 0; i < shardCount_; ++i) {
        const std::lock_guard lock(shards_[i].mutex);
        dropped += shards_[i].dropped;
    }
    return dropped;
}

std::size_t ClickCounts::size() const
{
    std::size_t size = 0;
    for (std::size_t i = 0; i < shardCount_; ++i) {
        // Locked in turn, so the sum is no snapshot while other threads add.
        const std::lock_guard lock(shards_[i].mutex);
        size += shards_[i].counts.size();
    }
    return size;
}

ClickCounts::Shard& ClickCounts::shardOfThisThread()
{
    // Two threads may land on the same shard, so its mutex is still needed.
    return shards_[std::hash<std::thread::id>()(std::this_thread::get_id()) % shardCount_];
}

void ClickCounts::addTo(Shard& shard, Key key, std::uint64_t clicks)
{
    const auto found = shard.counts.find(key);
    if (found != shard.counts.end()) {
        // Takes no new place, so it works at full capacity too.
        found->second += clicks;
        return;
    }
    // Taking a place first, so that threads adding at once never pass the bound together.
    if (held_.fetch_add(1) >= capacity_) {
        // The count before this entry was already at the bound: with a capacity of 3, the third
        // entry saw 2 and stayed, while a fourth sees 3 and gives its place back.
        --held_;
        shard.dropped += clicks;
        return;
    }
    shard.counts.emplace(std::move(key), clicks);
}

} // namespace Share
