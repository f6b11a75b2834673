/*
 * Looks codes up in a set guarded by a shared mutex, behind an atomic flag that lets contains()
 * skip the lock while the set is empty.
 */
#include "DisabledCodes.h"

#include <mutex>

namespace Share {

bool DisabledCodes::contains(std::string_view code) const
{
    if (!any_.load(std::memory_order_acquire))
        return false;
    const std::shared_lock lock(mutex_);
    return codes_.contains(code);
}

void DisabledCodes::replace(const std::vector<std::string>& codes)
{
    const std::unique_lock lock(mutex_);
    codes_ = {codes.begin(), codes.end()};
    update();
}

void DisabledCodes::apply(std::span<const StateChange> changes)
{
    const std::unique_lock lock(mutex_);
    for (const StateChange& change : changes) {
        if (change.disabled)
            codes_.insert(change.code);
        else if (const auto found = codes_.find(change.code); found != codes_.end())
            codes_.erase(found);
    }
    update();
}

std::size_t DisabledCodes::size() const
{
    const std::shared_lock lock(mutex_);
    return codes_.size();
}

// Call with mutex_ held exclusively, after the last change to codes_: a stale false would make
// contains() miss every disabled code.
void DisabledCodes::update()
{
    any_.store(!codes_.empty(), std::memory_order_release);
}

} // namespace Share
