// Clicks added in memory per code and UTC day, taken out as a batch, put back when the store
// failed, and bounded while it stays down.

#include "ClickCounts.h"
#include "UtcDays.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace {

using Share::ClickCounts;
using Share::DayClicks;
using std::chrono::sys_days;

// Fixed dates keep the results independent of the clock and of where the test runs. Day2 is 3
// January 2027, the day right after.
const sys_days Day1 = std::chrono::year(2027) / 1 / 2;
const sys_days Day2 = Day1 + std::chrono::days(1);

// Puts a batch in order of code, then day, so that comparing it with an expected list does not
// depend on the order take() gives. Taking the vector by value lets a temporary batch be moved in.
std::vector<DayClicks> Sorted(std::vector<DayClicks> batch)
{
    std::sort(batch.begin(), batch.end(), [](const DayClicks& a, const DayClicks& b) {
        // tie compares the codes first and the days only when the codes are equal, so Ab3dE7x on
        // Day1 comes before Ab3dE7x on Day2, and both come before Zz9yX8w.
        return std::tie(a.code, a.day) < std::tie(b.code, b.day);
    });
    return batch;
}

TEST(ShareClickCounts, AddsPerCodeAndDayAndEmptiesOnTaking)
{
    ClickCounts counts(100);
    counts.add("Ab3dE7x", Day1);
    counts.add("Ab3dE7x", Day1);
    counts.add("Ab3dE7x", Day2);
    // A count can be given for several clicks at once; the calls without one add a single click
    // each.
    counts.add("Zz9yX8w", Day1, 5);
    EXPECT_EQ(Sorted(counts.take()), (std::vector<DayClicks>{
                                         {"Ab3dE7x", Day1, 2},
                                         {"Ab3dE7x", Day2, 1},
                                         {"Zz9yX8w", Day1, 5},
                                     }));
    // A second take finds nothing, so no click can be written to the store twice.
    EXPECT_TRUE(counts.take().empty());
    EXPECT_EQ(counts.size(), 0U);
}

TEST(ShareClickCounts, ABatchPutBackAddsToWhatCameSince)
{
    ClickCounts counts(100);
    counts.add("Ab3dE7x", Day1, 3);
    std::vector<DayClicks> failed = counts.take();
    counts.add("Ab3dE7x", Day1, 2);
    counts.add("Zz9yX8w", Day2);
    // The 3 clicks put back join the 2 added meanwhile under the same code and day, which gives 5.
    // Overwriting either side would show as 3 or 2.
    counts.putBack(std::move(failed));
    EXPECT_EQ(Sorted(counts.take()), (std::vector<DayClicks>{
                                         {"Ab3dE7x", Day1, 5},
                                         {"Zz9yX8w", Day2, 1},
                                     }));
    EXPECT_EQ(counts.dropped(), 0U);
}

TEST(ShareClickCounts, BeyondTheBoundNewCodesAreDroppedAndCounted)
{
    // The bound is on pairs of code and day, not on codes or clicks.
    ClickCounts counts(2);
    counts.add("Ab3dE7x", Day1);
    counts.add("Zz9yX8w", Day1);
    counts.add("Qq1wE2r", Day1, 4); // a third code and day: dropped
    counts.add("Ab3dE7x", Day2);    // so is a known code on a new day
    counts.add("Ab3dE7x", Day1, 9); // one held still adds up
    EXPECT_EQ(counts.size(), 2U);
    // 4 and 1: what is counted as dropped is clicks, not refused calls.
    EXPECT_EQ(counts.dropped(), 5U);
    // An outage: the batch comes back while new clicks came in; the bound holds again.
    std::vector<DayClicks> failed = counts.take();
    // The table is empty after the take, so this takes one of the two places, and only one of the
    // two entries put back still fits.
    counts.add("Qq1wE2r", Day2, 7);
    counts.putBack(std::move(failed));
    EXPECT_EQ(counts.size(), 2U);
    const std::vector<DayClicks> kept = counts.take();
    std::uint64_t keptClicks = 0;
    for (const DayClicks& entry : kept)
        keptClicks += entry.clicks;
    // Either old entry may be the one kept, so the test checks the sum of 23: 17 kept and 6
    // dropped, or 8 kept and 15 dropped.
    EXPECT_EQ(keptClicks + counts.dropped(), 1 + 1 + 4 + 1 + 9 + 7U);
    EXPECT_EQ(std::count_if(kept.begin(), kept.end(),
                            [](const DayClicks& e) { return e.code == "Qq1wE2r"; }),
              1);
}

TEST(ShareClickCounts, ClicksFromManyThreadsAllAddUp)
{
    ClickCounts counts(1000);
    constexpr int Threads = 8, Each = 20000;
    std::vector<std::thread> threads;
    std::uint64_t taken = 0;
    std::mutex takenMutex;
    for (int t = 0; t < Threads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < Each; ++i) {
                counts.add(t % 2 ? "Ab3dE7x" : "Zz9yX8w", Day1);
                // One thread takes batches meanwhile, as the flush does.
                if (t == 0 && i % 1000 == 0) {
                    const std::lock_guard lock(takenMutex);
                    for (const DayClicks& entry : counts.take())
                        taken += entry.clicks;
                }
            }
        });
    // All adding must have ended before the last take, or clicks could arrive after it and the
    // total would fall short of 160000.
    for (std::thread& thread : threads)
        thread.join();
    for (const DayClicks& entry : counts.take())
        taken += entry.clicks;
    EXPECT_EQ(taken, static_cast<std::uint64_t>(Threads) * Each);
}

TEST(ShareClickCounts, TheBoundHoldsOverAllThreadsExactly)
{
    ClickCounts counts(500);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i)
                counts.add("c" + std::to_string(t * 100 + i), Day1);
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(counts.size(), 500U);
    // The 8 threads add 800 different codes, c0 to c799, against 500 places.
    EXPECT_EQ(counts.dropped(), 300U);
    EXPECT_EQ(counts.take().size(), 500U);
    // Taking frees the places.
    counts.add("new", Day2);
    EXPECT_EQ(counts.size(), 1U);
    // The dropped count is a running total that taking a batch does not reset.
    EXPECT_EQ(counts.dropped(), 300U);
}

TEST(ShareClickCounts, ACodeCountedOnManyThreadsIsOneEntryOfTheBatch)
{
    ClickCounts counts(1000);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            counts.add("Ab3dE7x", Day1, 3);
            counts.add("Ab3dE7x", Day2);
        });
    for (std::thread& thread : threads)
        thread.join();
    // 8 threads adding 3 make 24, and 8 adding 1 make 8, in one entry per day whichever threads
    // added them.
    EXPECT_EQ(Sorted(counts.take()), (std::vector<DayClicks>{
                                         {"Ab3dE7x", Day1, 24},
                                         {"Ab3dE7x", Day2, 8},
                                     }));
}

TEST(ShareUtcDays, DaysAreUtcAndWrittenAsTheStoreKeepsThem)
{
    using namespace std::chrono;
    // The last second of 2026 in UTC; one second more must move the day, the month and the year
    // together.
    const sys_seconds lastSecond =
        sys_days(year(2026) / 12 / 31) + hours(23) + minutes(59) + seconds(59);
    EXPECT_EQ(Share::DayText(Share::UtcDayOf(lastSecond)), "2026-12-31");
    EXPECT_EQ(Share::DayText(Share::UtcDayOf(lastSecond + seconds(1))), "2027-01-01");
    EXPECT_EQ(Share::DayText(sys_days(year(1999) / 3 / 4)), "1999-03-04");
    struct Row
    {
        const char* text;
        std::optional<sys_days> expected;
    };
    // Besides the shape of the text, the date must exist: 29 February is read in 2028, a leap
    // year, and refused in 2027. A one-digit month, a trailing space or slashes are refused rather
    // than mended.
    const Row rows[] = {
        {"2027-01-02", sys_days(year(2027) / 1 / 2)},
        {"2028-02-29", sys_days(year(2028) / 2 / 29)},
        {"2027-02-29", std::nullopt},
        {"2027-13-01", std::nullopt},
        {"2027-1-02", std::nullopt},
        {"2027-01-02 ", std::nullopt},
        {"2027/01/02", std::nullopt},
        {"", std::nullopt},
    };
    for (const Row& row : rows)
        EXPECT_EQ(Share::ReadDay(row.text), row.expected) << row.text;
}

} // namespace
