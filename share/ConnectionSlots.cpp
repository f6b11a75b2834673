#include "ConnectionSlots.h"

namespace Share {

std::optional<ConnectionSlots::Slot> ConnectionSlots::take()
{
    std::size_t open = open_.load(std::memory_order_relaxed);
    do {
        if (open >= limit_)
            return std::nullopt;
    } while (!open_.compare_exchange_weak(open, open + 1, std::memory_order_relaxed));
    return Slot(*this);
}

} // namespace Share
