#pragma once

// What the store said lately about codes, so that asking again costs it nothing: codes with their
// links, and codes it does not hold. Each kind has a budget in bytes of memory, counted as the
// allocator hands it out (the code, the link, and the table's own nodes and buckets), and when
// a new entry does not fit, the least recently used go first; an entry larger than the whole
// budget is not kept. A code never changes once made, so a kept link is never stale.
//
// The entries are spread over shards by code, each with its own lock and its share of the
// budgets, so that threads following different codes do not wait for one another; a budget of
// a few MiB or less is one shard, where the order of use is exact.
//
// A code is known missing only for a while (`missingFor`): another instance on the same database
// may make it. One made here clears the mark when it is remembered with its link; forget() clears
// it too.

#include "BriefMutex.h"

#include <chrono>
#include <cstddef>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace Share {

class RecentCodes
{
public:
    using Clock = std::chrono::steady_clock;

    // What the service may take for links it keeps in memory, and for codes it knows missing.
    static constexpr std::size_t DefaultBudget = 32 * 1024 * 1024;
    static constexpr std::size_t DefaultMissingBudget = 4 * 1024 * 1024;
    static constexpr std::chrono::seconds DefaultMissingFor{60};

    explicit RecentCodes(std::size_t budget = DefaultBudget,
                         std::size_t missingBudget = DefaultMissingBudget,
                         std::chrono::seconds missingFor = DefaultMissingFor);
    RecentCodes(const RecentCodes&) = delete;
    RecentCodes& operator=(const RecentCodes&) = delete;

    // The link of `code`, when kept; a find counts as a use.
    std::optional<std::string> find(std::string_view code) const;
    // Keeps `code` with its link, and clears any mark that it is missing.
    void remember(std::string_view code, const std::string& link);

    // Whether the store said lately that it holds no `code`.
    bool knownMissing(std::string_view code, Clock::time_point now = Clock::now()) const;
    void rememberMissing(std::string_view code, Clock::time_point now = Clock::now());
    // Drops what is known of `code`, its link or that it is missing.
    void forget(std::string_view code);

    // The bytes the entries take, as counted against the budgets, and how many there are.
    std::size_t bytes() const;
    std::size_t missingBytes() const;
    std::size_t size() const;
    std::size_t missingSize() const;

private:
    struct Entry
    {
        std::string code;
        std::string link;            // empty in the table of missing codes
        Clock::time_point expires{}; // only in the table of missing codes
        std::size_t cost = 0;
    };

    // Most recently used at the front; the index's keys view the codes in the list's nodes.
    class Table
    {
    public:
        void setBudget(std::size_t budget) { budget_ = budget; }

        Entry* find(std::string_view code); // and moves it to the front
        void put(Entry&& entry);            // a use only, when the code is here already
        void erase(std::string_view code);
        std::size_t bytes() const { return bytes_; }
        std::size_t size() const { return entries_.size(); }

    private:
        std::size_t budget_ = 0;
        std::size_t bytes_ = 0;
        std::list<Entry> entries_;
        std::unordered_map<std::string_view, std::list<Entry>::iterator> index_;
    };

    struct alignas(64) Shard
    {
        BriefMutex mutex;
        Table links;
        Table missing;
    };

    static std::size_t CostOf(const Entry& entry);
    Shard& shardOf(std::string_view code) const;
    template <typename Figure>
    std::size_t sum(Figure figure) const;

    const std::chrono::seconds missingFor_;
    const std::size_t shardCount_;
    const std::unique_ptr<Shard[]> shards_;
};

} // namespace Share
