#pragma once

// Which I/O thread a new connection lives on. Connections are packed onto few threads while
// they are few, as nginx's workers take them: a thread holding many finds several ready each
// time it wakes, while threads holding a few each are woken for nearly every request, and the
// waking costs more than the request (bench/share-bench's redirects at 2 x 64 connections: 0.75
// of nginx's rate spread over every thread, as nginx itself with `reuseport`). Past PerThread
// each, a connection goes to the thread holding fewest.

#include <atomic>
#include <cstddef>
#include <memory>
#include <utility>

namespace Share {

class ThreadLoads
{
public:
    // Chosen by bench/share-bench at 2 x 64 and 7 x 224 connections: 16, 24 and 32 all beat an
    // even spread; 24 did best at both.
    static constexpr std::size_t PerThread = 24;

    // A connection's thread, counted against it while the place is held.
    class Place
    {
    public:
        Place(Place&& other) noexcept
            : loads_(std::exchange(other.loads_, nullptr)), thread_(other.thread_)
        {}
        Place& operator=(Place&& other) noexcept;
        Place(const Place&) = delete;
        Place& operator=(const Place&) = delete;
        ~Place();

        std::size_t thread() const { return thread_; }

    private:
        friend class ThreadLoads;
        Place(ThreadLoads& loads, std::size_t thread) : loads_(&loads), thread_(thread) {}

        ThreadLoads* loads_;
        std::size_t thread_;
    };

    explicit ThreadLoads(std::size_t threads);
    ThreadLoads(const ThreadLoads&) = delete;
    ThreadLoads& operator=(const ThreadLoads&) = delete;

    // The thread the next connection goes to: chosen as an accept starts, so that its socket is
    // made on that thread's context, and counted once it is accepted (hold), so that waiting
    // accepts take no room. Accepts ending at once may each fill the last room of one.
    std::size_t next() const;
    Place hold(std::size_t thread);

    std::size_t threads() const { return threads_; }
    std::size_t heldBy(std::size_t thread) const;

private:
    struct alignas(64) Count // on cache lines of their own: each changes as connections come and go
    {
        std::atomic<std::size_t> held{0};
    };

    const std::size_t threads_;
    const std::unique_ptr<Count[]> counts_;
};

} // namespace Share
