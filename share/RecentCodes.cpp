#include "RecentCodes.h"

#include <algorithm>
#include <iterator>

namespace Share {

namespace {

// A block as glibc's malloc hands it out for `bytes`: a size word before it, rounded up to 16
// bytes, 32 at least.
std::size_t HeapBlock(std::size_t bytes)
{
    return std::max<std::size_t>(32, (bytes + sizeof(std::size_t) + 15) & ~std::size_t{15});
}

// What a string holds on the heap: nothing while it fits in the object itself.
std::size_t HeapOf(const std::string& text)
{
    const auto* object = reinterpret_cast<const char*>(&text);
    if (text.data() >= object && text.data() < object + sizeof text)
        return 0;
    return HeapBlock(text.capacity() + 1);
}

// The shapes of a list node and of a hash table node holding a string_view key, a list iterator
// and the key's cached hash.
template <typename Value>
struct ListNode
{
    void* next;
    void* previous;
    Value value;
};

struct IndexNode
{
    void* next;
    std::string_view key;
    void* place;
    std::size_t hash;
};

// The index's buckets: one pointer each, and up to twice as many buckets as entries after it
// grows.
constexpr std::size_t BucketsPerEntry = 2 * sizeof(void*);

// Each shard's share of the links' budget is a MiB at least, far more than the longest link a
// service takes, so that sharding leaves out no link the whole budget could keep.
constexpr std::size_t LeastShardBudget = 1024 * 1024;
// Beyond a few times the threads serving connections, more shards spread nothing further.
constexpr std::size_t MostShards = 64;

std::size_t ShardsFor(std::size_t budget)
{
    return std::clamp<std::size_t>(budget / LeastShardBudget, 1, MostShards);
}

} // namespace

RecentCodes::RecentCodes(std::size_t budget, std::size_t missingBudget,
                         std::chrono::seconds missingFor)
    : missingFor_(missingFor), shardCount_(ShardsFor(budget)),
      shards_(std::make_unique<Shard[]>(shardCount_))
{
    for (std::size_t i = 0; i < shardCount_; ++i) {
        shards_[i].links.setBudget(budget / shardCount_);
        shards_[i].missing.setBudget(missingBudget / shardCount_);
    }
}

RecentCodes::Shard& RecentCodes::shardOf(std::string_view code) const
{
    return shards_[std::hash<std::string_view>()(code) % shardCount_];
}

template <typename Figure>
std::size_t RecentCodes::sum(Figure figure) const
{
    std::size_t total = 0;
    for (std::size_t i = 0; i < shardCount_; ++i) {
        const std::lock_guard lock(shards_[i].mutex);
        total += figure(shards_[i]);
    }
    return total;
}

std::size_t RecentCodes::CostOf(const Entry& entry)
{
    return HeapBlock(sizeof(ListNode<Entry>)) + HeapBlock(sizeof(IndexNode)) + BucketsPerEntry +
           HeapOf(entry.code) + HeapOf(entry.link);
}

std::optional<std::string> RecentCodes::find(std::string_view code) const
{
    Shard& shard = shardOf(code);
    const std::lock_guard lock(shard.mutex);
    if (const Entry* known = shard.links.find(code))
        return known->link;
    return std::nullopt;
}

void RecentCodes::remember(std::string_view code, const std::string& link)
{
    Entry entry{std::string(code), link};
    entry.cost = CostOf(entry);
    Shard& shard = shardOf(code);
    const std::lock_guard lock(shard.mutex);
    shard.missing.erase(code);
    shard.links.put(std::move(entry));
}

bool RecentCodes::knownMissing(std::string_view code, Clock::time_point now) const
{
    Shard& shard = shardOf(code);
    const std::lock_guard lock(shard.mutex);
    const Entry* known = shard.missing.find(code);
    if (!known)
        return false;
    if (now < known->expires)
        return true;
    shard.missing.erase(code);
    return false;
}

void RecentCodes::rememberMissing(std::string_view code, Clock::time_point now)
{
    Entry entry{std::string(code), std::string(), now + missingFor_};
    entry.cost = CostOf(entry);
    Shard& shard = shardOf(code);
    const std::lock_guard lock(shard.mutex);
    // The store's answer is the newer news: a link kept for the code stays (codes never change,
    // so a miss here means a store that could not see it), the mark goes in afresh.
    if (shard.links.find(code))
        return;
    shard.missing.erase(code);
    shard.missing.put(std::move(entry));
}

void RecentCodes::forget(std::string_view code)
{
    Shard& shard = shardOf(code);
    const std::lock_guard lock(shard.mutex);
    shard.links.erase(code);
    shard.missing.erase(code);
}

std::size_t RecentCodes::bytes() const
{
    return sum([](const Shard& shard) { return shard.links.bytes(); });
}

std::size_t RecentCodes::missingBytes() const
{
    return sum([](const Shard& shard) { return shard.missing.bytes(); });
}

std::size_t RecentCodes::size() const
{
    return sum([](const Shard& shard) { return shard.links.size(); });
}

std::size_t RecentCodes::missingSize() const
{
    return sum([](const Shard& shard) { return shard.missing.size(); });
}

RecentCodes::Entry* RecentCodes::Table::find(std::string_view code)
{
    const auto found = index_.find(code);
    if (found == index_.end())
        return nullptr;
    entries_.splice(entries_.begin(), entries_, found->second);
    return &*found->second;
}

void RecentCodes::Table::put(Entry&& entry)
{
    if (const auto kept = index_.find(entry.code); kept != index_.end()) {
        entries_.splice(entries_.begin(), entries_, kept->second);
        return;
    }
    if (entry.cost > budget_)
        return;
    while (bytes_ + entry.cost > budget_) {
        const Entry& oldest = entries_.back();
        bytes_ -= oldest.cost;
        index_.erase(oldest.code);
        entries_.pop_back();
    }
    bytes_ += entry.cost;
    entries_.push_front(std::move(entry));
    index_.emplace(entries_.front().code, entries_.begin());
}

void RecentCodes::Table::erase(std::string_view code)
{
    const auto found = index_.find(code);
    if (found == index_.end())
        return;
    const auto place = found->second;
    bytes_ -= place->cost;
    index_.erase(found);
    entries_.erase(place);
}

} // namespace Share
