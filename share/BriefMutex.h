#pragma once

// A mutex for sections of a few pointer moves that every connection's thread enters on each
// request: a thread that finds it taken watches it for a moment before it sleeps, so that two
// threads meeting there cost no system call (a plain mutex sleeps in the kernel at once, and
// its holder then wakes it there). The watching only reads, so the holder keeps the cache line
// until it lets go.

#include <atomic>

namespace Share {

class BriefMutex
{
public:
    void lock()
    {
        for (int tries = 0; tries < 128; ++tries) {
            if (state_.load(std::memory_order_relaxed) == Free && try_lock())
                return;
            Pause();
        }
        // Marked as waited for, so that the unlock wakes a sleeper.
        while (state_.exchange(Contended, std::memory_order_acquire) != Free)
            state_.wait(Contended, std::memory_order_relaxed);
    }

    bool try_lock()
    {
        int expected = Free;
        return state_.compare_exchange_strong(expected, Taken, std::memory_order_acquire,
                                              std::memory_order_relaxed);
    }

    void unlock()
    {
        if (state_.exchange(Free, std::memory_order_release) == Contended)
            state_.notify_one();
    }

private:
    enum : int
    {
        Free,
        Taken,
        Contended, // taken, and someone may sleep on it
    };

    static void Pause()
    {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#elif defined(__aarch64__)
        asm volatile("yield");
#endif
    }

    std::atomic<int> state_{Free};
};

} // namespace Share
