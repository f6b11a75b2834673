#pragma once

// Whether a redirect repeats one counted a moment ago: the same client (its address and user
// agent) following the same code again within ten minutes is one person reading one post, not a
// second click. Clients are told apart only by a keyed hash whose key is drawn afresh each UTC
// day, with the table emptied: what is kept names no address and no agent, cannot be tried
// against guesses without the key, and links no day to another. The table is bounded; beyond the
// bound the oldest entry goes first, and that is counted (a repeat of it then counts again).

#include "KeyedHash.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string_view>
#include <unordered_map>

namespace Share {

class RepeatClicks
{
public:
    using Clock = std::chrono::system_clock;
    using KeySource = std::function<HashKey()>;

    static constexpr Clock::duration Window = std::chrono::minutes(10);

    // At most `capacity` >= 1 clients remembered; `newKey` gives each day's key.
    explicit RepeatClicks(std::size_t capacity, KeySource newKey = RandomHashKey);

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

    void startDay(std::chrono::sys_days day);

    const std::size_t capacity_;
    const KeySource newKey_;
    mutable std::mutex mutex_;
    std::chrono::sys_days day_{};
    bool started_ = false;
    HashKey key_{};
    std::unordered_map<std::uint64_t, Clock::time_point> seen_;
    std::deque<Seen> order_; // oldest first: a hash is put in once per window
    std::uint64_t forgottenEarly_ = 0;
};

} // namespace Share
