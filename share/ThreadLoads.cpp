/*
 * Counts the connections each thread holds and picks a thread for the next one. next() only
 * suggests; hold() counts, and the Place it returns takes the count back when destroyed, so a
 * ThreadLoads must outlive its Places.
 */
#include "ThreadLoads.h"

namespace Share {

ThreadLoads::Place& ThreadLoads::Place::operator=(Place&& other) noexcept
{
    if (this != &other) {
        if (loads_)
            loads_->counts_[thread_].held.fetch_sub(1, std::memory_order_relaxed);
        // Emptying the source keeps its destructor from giving the same place back twice.
        loads_ = std::exchange(other.loads_, nullptr);
        thread_ = other.thread_;
    }
    return *this;
}

ThreadLoads::Place::~Place()
{
    if (loads_)
        loads_->counts_[thread_].held.fetch_sub(1, std::memory_order_relaxed);
}

// Zero becomes one, since next() reads the first count unconditionally.
ThreadLoads::ThreadLoads(std::size_t threads)
    : threads_(threads > 0 ? threads : 1), counts_(std::make_unique<Count[]>(threads_))
{}

std::size_t ThreadLoads::next() const
{
    std::size_t chosen = 0;
    std::size_t fewest = counts_[0].held.load(std::memory_order_relaxed);
    // Counts of 24, 10 and 0 choose thread 1, the first with room; 30, 25 and 27 choose it as the
    // fewest.
    for (std::size_t thread = 0; thread < threads_; ++thread) {
        const std::size_t held = counts_[thread].held.load(std::memory_order_relaxed);
        if (held < PerThread) {
            chosen = thread;
            break;
        }
        if (held < fewest) {
            chosen = thread;
            fewest = held;
        }
    }
    return chosen;
}

ThreadLoads::Place ThreadLoads::hold(std::size_t thread)
{
    counts_[thread].held.fetch_add(1, std::memory_order_relaxed);
    return Place(*this, thread);
}

std::size_t ThreadLoads::heldBy(std::size_t thread) const
{
    return counts_[thread].held.load(std::memory_order_relaxed);
}

} // namespace Share
