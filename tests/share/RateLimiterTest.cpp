// The token buckets behind --create-rate and --create-burst, on a clock the test moves.

#include "RateLimiter.h"

#include <gtest/gtest.h>

namespace {

using Share::RateLimiter;
using std::chrono::seconds;

TEST(ShareRateLimiter, TakesTheBurstThenTellsWhenToComeBack)
{
    RateLimiter limiter(30, 5, 100); // one token every 2 s
    const auto start = RateLimiter::Clock::time_point() + std::chrono::hours(1);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(limiter.take("a", start), seconds(0)) << i;
    EXPECT_EQ(limiter.take("a", start), seconds(2));
    EXPECT_EQ(limiter.take("a", start + std::chrono::milliseconds(500)), seconds(2)); // 1.5 s
    EXPECT_EQ(limiter.take("a", start + seconds(1)), seconds(1));
    // Another client has a bucket of its own.
    EXPECT_EQ(limiter.take("b", start), seconds(0));
    // Refused requests took nothing: the token comes after 2 s, then one more every 2 s.
    EXPECT_EQ(limiter.take("a", start + seconds(2)), seconds(0));
    EXPECT_EQ(limiter.take("a", start + seconds(2)), seconds(2));
    // A long rest fills the bucket to the burst, not beyond.
    const auto later = start + std::chrono::hours(1);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(limiter.take("a", later), seconds(0)) << i;
    EXPECT_GT(limiter.take("a", later), seconds(0));
}

TEST(ShareRateLimiter, KeepsAtMostTheCapEvictingTheLongestUnused)
{
    RateLimiter limiter(60, 2, 3);
    const auto now = RateLimiter::Clock::time_point() + std::chrono::hours(1);
    for (const char* client : {"a", "b", "c"}) {
        limiter.take(client, now);
        limiter.take(client, now);
    }
    EXPECT_GT(limiter.take("a", now), seconds(0)); // a is now the most recently used
    EXPECT_EQ(limiter.take("d", now), seconds(0)); // b goes
    EXPECT_EQ(limiter.clients(), 3U);
    EXPECT_EQ(limiter.take("b", now), seconds(0)); // b starts afresh; c goes
    EXPECT_GT(limiter.take("a", now), seconds(0)); // a was kept, empty as it was
}

TEST(ShareRateLimiter, WaitTellsWhatTakeWouldWithoutTaking)
{
    RateLimiter limiter(30, 2, 100); // one token every 2 s
    const auto now = RateLimiter::Clock::time_point() + std::chrono::hours(1);
    EXPECT_EQ(limiter.wait("a", now), seconds(0));
    EXPECT_EQ(limiter.clients(), 0U); // asking keeps no bucket
    limiter.take("a", now);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(limiter.wait("a", now), seconds(0)) << i; // one token still, however often asked
    limiter.take("a", now);
    EXPECT_EQ(limiter.wait("a", now), seconds(2));
    EXPECT_EQ(limiter.wait("a", now + seconds(1)), seconds(1));
    EXPECT_EQ(limiter.wait("a", now + seconds(2)), seconds(0));
    EXPECT_EQ(limiter.take("a", now + seconds(2)), seconds(0));
    EXPECT_EQ(limiter.take("a", now + seconds(2)), seconds(2));
}

TEST(ShareRateLimiter, ForgetsBucketsThatAreFullAgain)
{
    RateLimiter limiter(60, 10, 1000); // full again 10 s after the last use
    const auto now = RateLimiter::Clock::time_point() + std::chrono::hours(1);
    for (int i = 0; i < 500; ++i)
        limiter.take("client-" + std::to_string(i), now);
    EXPECT_EQ(limiter.clients(), 500U);
    limiter.take("recent", now + seconds(9));
    EXPECT_EQ(limiter.clients(), 501U);
    limiter.take("late", now + seconds(10));
    EXPECT_EQ(limiter.clients(), 2U); // "recent" and "late"
}

} // namespace
