#pragma once

// The codes the operator has disabled, held in memory by each instance and kept in step with the
// store's changes, so that a redirect asks no store whether its code may still be followed. Few
// codes are ever disabled; while none is, a lookup costs one atomic load.

#include "LinkStore.h"

#include <atomic>
#include <set>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Share {

class DisabledCodes
{
public:
    bool contains(std::string_view code) const;

    // All the disabled codes, as the store lists them.
    void replace(const std::vector<std::string>& codes);

    // The changes read from the store, oldest first.
    void apply(std::span<const StateChange> changes);

    std::size_t size() const;

private:
    void update();

    mutable std::shared_mutex mutex_;
    std::set<std::string, std::less<>> codes_;
    std::atomic<bool> any_{false};
};

} // namespace Share
