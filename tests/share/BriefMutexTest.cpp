// The mutex the request path shares: threads that meet in it, spinning or asleep, each get it
// alone.

#include "BriefMutex.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace {

TEST(ShareBriefMutex, ThreadsMeetingInItEachHoldItAlone)
{
    Share::BriefMutex mutex;
    // Read and written apart, so that two holders at once would lose updates.
    volatile long counted = 0;
    int inside = 0;
    bool overlapped = false;
    constexpr int Threads = 8;
    constexpr int Rounds = 50000;
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < Threads; ++t)
            threads.emplace_back([&] {
                for (int i = 0; i < Rounds; ++i) {
                    const std::lock_guard lock(mutex);
                    if (++inside != 1)
                        overlapped = true;
                    counted = counted + 1;
                    // Now and then held long enough that the others go to sleep on it.
                    if (i % 5000 == 0)
                        std::this_thread::sleep_for(std::chrono::microseconds(200));
                    --inside;
                }
            });
    }
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(counted, static_cast<long>(Threads) * Rounds);
    EXPECT_TRUE(mutex.try_lock());
    EXPECT_FALSE(mutex.try_lock());
    mutex.unlock();
}

} // namespace
