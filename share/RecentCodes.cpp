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

} // namespace

RecentCodes::RecentCodes(std::size_t budget, std::size_t missingBudget,
                         std::chrono::seconds missingFor)
    : missingFor_(missingFor), links_(budget), missing_(missingBudget)
{}

std::size_t RecentCodes::CostOf(const Entry& entry)
{
    return HeapBlock(sizeof(ListNode<Entry>)) + HeapBlock(sizeof(IndexNode)) + BucketsPerEntry +
           HeapOf(entry.code) + HeapOf(entry.link);
}

std::optional<std::string> RecentCodes::find(std::string_view code) const
{
    const std::lock_guard lock(mutex_);
    if (const Entry* known = links_.find(code))
        return known->link;
    return std::nullopt;
}

void RecentCodes::remember(std::string_view code, const std::string& link)
{
    Entry entry{std::string(code), link};
    entry.cost = CostOf(entry);
    const std::lock_guard lock(mutex_);
    missing_.erase(code);
    links_.put(std::move(entry));
}

bool RecentCodes::knownMissing(std::string_view code, Clock::time_point now) const
{
    const std::lock_guard lock(mutex_);
    const Entry* known = missing_.find(code);
    if (!known)
        return false;
    if (now < known->expires)
        return true;
    missing_.erase(code);
    return false;
}

void RecentCodes::rememberMissing(std::string_view code, Clock::time_point now)
{
    Entry entry{std::string(code), std::string(), now + missingFor_};
    entry.cost = CostOf(entry);
    const std::lock_guard lock(mutex_);
    // The store's answer is the newer news: a link kept for the code stays (codes never change,
    // so a miss here means a store that could not see it), the mark goes in afresh.
    if (links_.find(code))
        return;
    missing_.erase(code);
    missing_.put(std::move(entry));
}

void RecentCodes::forget(std::string_view code)
{
    const std::lock_guard lock(mutex_);
    links_.erase(code);
    missing_.erase(code);
}

std::size_t RecentCodes::bytes() const
{
    const std::lock_guard lock(mutex_);
    return links_.bytes();
}

std::size_t RecentCodes::missingBytes() const
{
    const std::lock_guard lock(mutex_);
    return missing_.bytes();
}

std::size_t RecentCodes::size() const
{
    const std::lock_guard lock(mutex_);
    return links_.size();
}

std::size_t RecentCodes::missingSize() const
{
    const std::lock_guard lock(mutex_);
    return missing_.size();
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
