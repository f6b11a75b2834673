#include "RepeatClicks.h"

#include <algorithm>
#include <bit>

namespace Share {

namespace {

// Each part with its length in front, so that no two different triples read alike.
void AddPart(SipHasher& hasher, std::string_view part)
{
    const auto size = static_cast<std::uint32_t>(part.size());
    const char length[4] = {static_cast<char>(size & 0xFF), static_cast<char>((size >> 8) & 0xFF),
                            static_cast<char>((size >> 16) & 0xFF),
                            static_cast<char>((size >> 24) & 0xFF)};
    hasher.add(std::string_view(length, sizeof length)).add(part);
}

} // namespace

RepeatClicks::RepeatClicks(std::size_t capacity, KeySource newKey, std::size_t shards)
    : shards_(std::make_unique<Shard[]>(shards)), shardCount_(shards), newKey_(std::move(newKey))
{
    const std::size_t each = std::max<std::size_t>(1, (capacity + shards - 1) / shards);
    for (std::size_t i = 0; i < shards; ++i) {
        shards_[i].ring.resize(each);
        // At most half full, so that a probe ends soon.
        shards_[i].slots.resize(std::bit_ceil(2 * each));
    }
}

bool RepeatClicks::isRepeat(std::string_view client, std::string_view userAgent,
                            std::string_view code, Clock::time_point now)
{
    // A client's clicks all go to one shard; which one is chosen by this, never kept.
    Shard& shard = shards_[std::hash<std::string_view>()(client) % shardCount_];

    const std::lock_guard lock(shard.mutex);
    const auto day = std::chrono::floor<std::chrono::days>(now);
    if (!shard.started || day != shard.day) {
        // Yesterday's hashes could only be matched with yesterday's key: they go with it.
        std::fill(shard.slots.begin(), shard.slots.end(), 0);
        shard.oldest = 0;
        shard.count = 0;
        shard.key = newKey_();
        shard.day = day;
        shard.started = true;
    }
    while (shard.count > 0 && now - shard.ring[shard.oldest].at >= Window)
        shard.forgetOldest();
    SipHasher hasher(shard.key);
    AddPart(hasher, client);
    AddPart(hasher, userAgent);
    AddPart(hasher, code);
    const std::uint64_t hash = hasher.finish();
    if (shard.contains(hash))
        return true;
    if (shard.count == shard.ring.size()) {
        shard.forgetOldest();
        ++shard.forgottenEarly;
    }
    shard.insert(hash, now);
    return false;
}

std::size_t RepeatClicks::size() const
{
    std::size_t size = 0;
    for (std::size_t i = 0; i < shardCount_; ++i) {
        const std::lock_guard lock(shards_[i].mutex);
        size += shards_[i].count;
    }
    return size;
}

std::uint64_t RepeatClicks::forgottenEarly() const
{
    std::uint64_t forgotten = 0;
    for (std::size_t i = 0; i < shardCount_; ++i) {
        const std::lock_guard lock(shards_[i].mutex);
        forgotten += shards_[i].forgottenEarly;
    }
    return forgotten;
}

bool RepeatClicks::Shard::contains(std::uint64_t hash) const
{
    const std::size_t mask = slots.size() - 1;
    for (std::size_t i = home(hash); slots[i] != 0; i = (i + 1) & mask) {
        if (ring[slots[i] - 1].hash == hash)
            return true;
    }
    return false;
}

void RepeatClicks::Shard::insert(std::uint64_t hash, Clock::time_point at)
{
    const std::size_t place = (oldest + count) % ring.size();
    ring[place] = {at, hash};
    ++count;
    const std::size_t mask = slots.size() - 1;
    std::size_t i = home(hash);
    while (slots[i] != 0)
        i = (i + 1) & mask;
    slots[i] = static_cast<std::uint32_t>(place + 1);
}

void RepeatClicks::Shard::forgetOldest()
{
    const std::size_t mask = slots.size() - 1;
    std::size_t hole = home(ring[oldest].hash);
    while (slots[hole] != oldest + 1)
        hole = (hole + 1) & mask;
    // Linear probing without tombstones: each entry after the hole that may move back into it
    // does, so that no probe stops short of what it looks for.
    for (std::size_t next = (hole + 1) & mask; slots[next] != 0; next = (next + 1) & mask) {
        const std::size_t wanted = home(ring[slots[next] - 1].hash);
        const bool staysPut =
            hole <= next ? (hole < wanted && wanted <= next) : (hole < wanted || wanted <= next);
        if (!staysPut) {
            slots[hole] = slots[next];
            hole = next;
        }
    }
    slots[hole] = 0;
    oldest = (oldest + 1) % ring.size();
    --count;
}

} // namespace Share
