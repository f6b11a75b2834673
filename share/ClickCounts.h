#pragma once

// Clicks added up in memory, per code and UTC day, and taken out as one batch for the store's
// one transaction: a redirect costs a map entry, never a write. While the store is down a batch
// that failed is put back and added to what came since. The table is bounded: once it holds
// `capacity` codes and days, clicks for a code and day not in it yet are dropped, and counted as
// dropped (those already in it still add up); the bound is checked again when a batch is put
// back, so an outage of any length costs memory up to the bound and no more.

#include <chrono>
#include <cstddef>
#include <cstdint>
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
    // At most `capacity` >= 1 codes and days held.
    explicit ClickCounts(std::size_t capacity);

    void add(std::string_view code, std::chrono::sys_days day, std::uint64_t clicks = 1);

    // Everything added since the last take, leaving the table empty; in no order.
    std::vector<DayClicks> take();

    // A batch the store did not take, added back to what came since.
    void putBack(std::vector<DayClicks> batch);

    // Clicks dropped by the bound since the start.
    std::uint64_t dropped() const;

    // Codes and days held now.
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

    void addLocked(std::string code, std::chrono::sys_days day, std::uint64_t clicks);

    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::unordered_map<Key, std::uint64_t, KeyHash> counts_;
    std::uint64_t dropped_ = 0;
};

} // namespace Share
