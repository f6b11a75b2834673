#pragma once

// Clicks added up in memory, per code and UTC day, and taken out as one batch for the store's
// one transaction: a redirect costs a map entry, never a write. While the store is down a batch
// that failed is put back and added to what came since. The table is bounded: once it holds
// `capacity` codes and days, clicks for a code and day not in it yet are dropped, and counted as
// dropped (those already in it still add up); the bound holds when a batch is put back too, so
// an outage of any length costs memory up to the bound and no more. Each thread adds to a shard
// of its own choosing (by its id), so that a code everyone follows at once does not make the I/O
// threads wait on one lock; a take adds the shards up.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Share {

struct DayClicks
{
    std::string code;
    std::chrono::sys_days day;
    std::uint64_t clicks = 0;

    bool operator==(const DayClicks&) const = default;
};

class ClickCounts
{
public:
    // At most `capacity` >= 1 codes and days held, over all of `shards` >= 1 shards.
    explicit ClickCounts(std::size_t capacity, std::size_t shards = 64);

    void add(std::string_view code, std::chrono::sys_days day, std::uint64_t clicks = 1);

    // Everything added since the last take, one entry for each code and day, leaving the table
    // empty; in no order.
    std::vector<DayClicks> take();

    // A batch the store did not take, added back to what came since.
    void putBack(std::vector<DayClicks> batch);

    // Clicks dropped by the bound since the start.
    std::uint64_t dropped() const;

    // Codes and days held now (one held in two shards counts twice).
    std::size_t size() const;

private:
    struct Key
    {
        std::string code;
        std::chrono::sys_days day;

        bool operator==(const Key&) const = default;
    };

    struct KeyHash
    {
        std::size_t operator()(const Key& key) const;
    };

    using Table = std::unordered_map<Key, std::uint64_t, KeyHash>;

    // Each on cache lines of its own, so that threads on their own shards do not share one.
    struct alignas(64) Shard
    {
        mutable std::mutex mutex;
        Table counts;
        std::uint64_t dropped = 0;
    };

    Shard& shardOfThisThread();
    void addTo(Shard& shard, Key key, std::uint64_t clicks);

    const std::size_t capacity_;
    std::atomic<std::size_t> held_{0}; // entries in all shards; changed only for new entries
    std::unique_ptr<Shard[]> shards_;
    std::size_t shardCount_;
};

} // namespace Share
