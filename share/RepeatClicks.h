#pragma once

// Whether a redirect repeats one counted a moment ago: the same client (its address and user
// agent) following the same code again within ten minutes is one person reading one post, not a
// second click. Clients are told apart only by a keyed hash whose key is drawn afresh each UTC
// day, with the table emptied: what is kept names no address and no agent, cannot be tried
// against guesses without the key, and links no day to another. The table is bounded; beyond the
// bound the oldest entry goes first, and that is counted (a repeat of it then counts again). It
// is split in shards, each with its own lock and key, so that the I/O threads seldom wait on
// each other; a client's clicks all go to one shard.

#include "BriefMutex.h"
#include "KeyedHash.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace Share {

class RepeatClicks
{
public:
    using Clock = std::chrono::system_clock;
    using KeySource = std::function<HashKey()>;

    static constexpr Clock::duration Window = std::chrono::minutes(10);

    // At most `capacity` >= 1 clients remembered in all, in `shards` >= 1 shards of an equal
    // share; `newKey` gives each shard's key for each day.
    explicit RepeatClicks(std::size_t capacity, KeySource newKey = RandomHashKey,
                          std::size_t shards = 64);

    // True when `client` (its address as text) with `userAgent` was counted for `code` less than
    // Window before `now`; otherwise remembers this click as counted and answers false. A
    // repeat does not move the window: whoever comes back after ten minutes counts again.
    bool isRepeat(std::string_view client, std::string_view userAgent, std::string_view code,
                  Clock::time_point now);

    std::size_t size() const;

    // Entries pushed out by the bound while still within their window.
    std::uint64_t forgottenEarly() const;

private:
    struct Seen
    {
        Clock::time_point at;
        std::uint64_t hash;
    };

    // A ring of the clicks remembered, oldest first, and an open-addressing index of their
    // hashes: made once, so that a click costs no allocation (and no lock on another thread's
    // memory when it frees one).
    struct alignas(64) Shard // on cache lines of its own
    {
        mutable BriefMutex mutex;
        std::chrono::sys_days day{};
        bool started = false;
        HashKey key{};
        std::vector<Seen> ring;
        std::size_t oldest = 0;
        std::size_t count = 0;
        std::vector<std::uint32_t> slots; // a ring position + 1, or 0 for none
        std::uint64_t forgottenEarly = 0;

        std::size_t home(std::uint64_t hash) const { return hash & (slots.size() - 1); }
        bool contains(std::uint64_t hash) const;
        void insert(std::uint64_t hash, Clock::time_point at);
        void forgetOldest();
    };

    std::unique_ptr<Shard[]> shards_;
    std::size_t shardCount_;
    KeySource newKey_;
};

} // namespace Share
