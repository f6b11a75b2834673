// Where lookups wait for the store: on the pool's threads, never the caller's, with a bounded
// queue that refuses at once when full, and everything queued run before it goes.

#include "LookupPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace {

using Share::LookupPool;

TEST(ShareLookupPool, RunsAwayFromTheCallerAndRefusesBeyondItsQueue)
{
    std::atomic<int> ran = 0;
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::promise<std::thread::id> where;
    {
        LookupPool pool(1, 2);
        // The one thread held up, as by a frozen store.
        ASSERT_TRUE(pool.submit([&, released] {
            where.set_value(std::this_thread::get_id());
            released.wait();
            ++ran;
        }));
        EXPECT_NE(where.get_future().get(), std::this_thread::get_id());
        EXPECT_TRUE(pool.submit([&] { ++ran; }));
        EXPECT_TRUE(pool.submit([&] { ++ran; }));
        // Two wait already: the next is refused at once, not queued.
        EXPECT_FALSE(pool.submit([&] { ran += 100; }));
        release.set_value();
    }
    // Gone only once what was queued has run.
    EXPECT_EQ(ran, 3);
}

} // namespace
