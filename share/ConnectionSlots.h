#pragma once

// The cap on open connections: each session holds a slot while it lives, and a connection that
// finds none free is closed at once.

#include <atomic>
#include <cstddef>
#include <optional>
#include <utility>

namespace Share {

class ConnectionSlots
{
public:
    // Held by one connection; gives its slot back when it goes.
    class Slot
    {
    public:
        ~Slot()
        {
            if (slots_)
                slots_->open_.fetch_sub(1, std::memory_order_relaxed);
        }
        Slot(Slot&& other) noexcept : slots_(std::exchange(other.slots_, nullptr)) {}
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        Slot& operator=(Slot&&) = delete;

    private:
        friend class ConnectionSlots;
        explicit Slot(ConnectionSlots& slots) : slots_(&slots) {}

        ConnectionSlots* slots_;
    };

    explicit ConnectionSlots(std::size_t limit) : limit_(limit) {}

    // A slot, or nullopt when all `limit` are taken.
    std::optional<Slot> take();
    std::size_t open() const { return open_.load(std::memory_order_relaxed); }

private:
    const std::size_t limit_;
    std::atomic<std::size_t> open_{0};
};

} // namespace Share
