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

RepeatClicks::RepeatClicks(std::size_t capacity, KeySource newKey, std::size_t shards)
    : capacityPerShard_((capacity + shards - 1) / shards), newKey_(std::move(newKey)),
      shards_(std::make_unique<Shard[]>(shards)), shardCount_(shards)
{}

bool RepeatClicks::isRepeat(std::string_view client, std::string_view userAgent,
                            std::string_view code, Clock::time_point now)
{
    std::string parts;
    parts.reserve(12 + client.size() + userAgent.size() + code.size());
    AppendPart(parts, client);
    AppendPart(parts, userAgent);
    AppendPart(parts, code);
    // A client's clicks all go to one shard; which one is chosen by this, never kept.
    Shard& shard = shards_[std::hash<std::string_view>()(client) % shardCount_];

    const std::lock_guard lock(shard.mutex);
    const auto day = std::chrono::floor<std::chrono::days>(now);
    if (!shard.started || day != shard.day) {
        // Yesterday's hashes could only be matched with yesterday's key: they go with it.
        shard.seen.clear();
        shard.order.clear();
        shard.key = newKey_();
        shard.day = day;
        shard.started = true;
    }
    while (!shard.order.empty() && now - shard.order.front().at >= Window) {
        shard.seen.erase(shard.order.front().hash);
        shard.order.pop_front();
    }
    const std::uint64_t hash = SipHash24(shard.key, parts);
    if (shard.seen.contains(hash))
        return true;
    if (shard.seen.size() >= capacityPerShard_) {
        shard.seen.erase(shard.order.front().hash);
        shard.order.pop_front();
        ++shard.forgottenEarly;
    }
    shard.seen.emplace(hash, now);
    shard.order.push_back({now, hash});
    return false;
}

std::size_t RepeatClicks::size() const
{
    std::size_t size = 0;
    for (std::size_t i = 0; i < shardCount_; ++i) {
        const std::lock_guard lock(shards_[i].mutex);
        size += shards_[i].seen.size();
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

} // namespace Share
