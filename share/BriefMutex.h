#pragma once

// A mutex for sections of a few pointer moves that every connection's thread enters on each
// request: a thread that finds it taken tries again for a moment before it sleeps, so that two
// threads meeting there cost no system call (a plain mutex sleeps in the kernel at once, and
// its holder then wakes it there).

#include <mutex>

namespace Share {

class BriefMutex
{
public:
    void lock()
    {
        for (int tries = 0; tries < 128; ++tries) {
            if (mutex_.try_lock())
                return;
            Pause();
        }
        mutex_.lock();
    }
    bool try_lock() { return mutex_.try_lock(); }
    void unlock() { mutex_.unlock(); }

private:
    static void Pause()
    {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#elif defined(__aarch64__)
        asm volatile("yield");
#endif
    }

    std::mutex mutex_;
};

} // namespace Share
