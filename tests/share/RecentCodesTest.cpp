// The codes kept in memory in front of the store: bounded in bytes the process really takes,
// least recently used out first, and codes known missing only for a while.

#include "RecentCodes.h"
#include "SystemAllocator.h"

#include <gtest/gtest.h>

#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

namespace {

using Share::RecentCodes;

constexpr std::size_t MiB = 1024 * 1024;

// The process's resident memory, from /proc.
std::size_t ResidentBytes()
{
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    std::size_t resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Seven letters and digits, different for each number below 62^7.
std::string CodeFor(std::size_t number)
{
    static constexpr char Digits[] =
        "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::string code(7, '0');
    for (char& digit : code) {
        digit = Digits[number % 62];
        number /= 62;
    }
    return code;
}

std::string LinkOf(std::size_t length, std::size_t number)
{
    std::string link = "https://item.taobao.com/item.htm?id=" + std::to_string(number) + "&x=";
    link.resize(std::max(length, link.size()), 'a');
    return link;
}

struct Walk
{
    const char* situation;
    std::size_t linkLength;
    std::size_t budget;
};

// The bound on growth leaves room for what the allocator keeps beyond the blocks themselves
// and the index's old buckets during a rehash; counting only the strings would take several
// times the budget with short links.
TEST(ShareRecentCodes, WalkingEveryLinkStaysWithinTheBudget)
{
    constexpr std::size_t Codes = 131072;
    const std::vector<Walk> walks = {
        {"links of 4 KB, default budget", 4096, RecentCodes::DefaultBudget},
        {"short links, where the nodes cost most", 40, 8 * MiB},
    };
    for (const Walk& walk : walks) {
        SCOPED_TRACE(walk.situation);
        // What an earlier row freed goes back to the system, so that this row's growth shows.
        malloc_trim(0);
        const std::size_t before = ResidentBytes();
        {
            RecentCodes recent(walk.budget);
            for (std::size_t i = 0; i < Codes; ++i)
                recent.remember(CodeFor(i), LinkOf(walk.linkLength, i));
            const std::size_t after = ResidentBytes();
            const std::size_t grown = after > before ? after - before : 0;
            std::printf("%s: %zu entries, %zu bytes counted, resident grew by %.1f MiB to "
                        "%.1f MiB\n",
                        walk.situation, recent.size(), recent.bytes(),
                        static_cast<double>(grown) / MiB, static_cast<double>(after) / MiB);
            EXPECT_LE(recent.bytes(), walk.budget);
            if (SystemAllocator) {
                EXPECT_LT(grown, walk.budget + walk.budget / 4 + 2 * MiB);
                EXPECT_LT(after, 100 * MiB); // the whole process
            }
            // Full, not emptied: only the oldest went.
            EXPECT_GT(recent.bytes(), walk.budget - walk.budget / 100);
            EXPECT_TRUE(recent.find(CodeFor(Codes - 1)));
            EXPECT_FALSE(recent.find(CodeFor(0)));
            EXPECT_EQ(recent.find(CodeFor(Codes - 2)), LinkOf(walk.linkLength, Codes - 2));
        }
    }
}

TEST(ShareRecentCodes, TheLeastRecentlyUsedGoFirst)
{
    // A budget of three entries of this size exactly.
    std::size_t cost = 0;
    {
        RecentCodes probe;
        probe.remember("AAAAAAA", LinkOf(100, 0));
        cost = probe.bytes();
    }
    ASSERT_GT(cost, 100U);
    RecentCodes recent(3 * cost);
    recent.remember("AAAAAAA", LinkOf(100, 1));
    recent.remember("BBBBBBB", LinkOf(100, 2));
    recent.remember("CCCCCCC", LinkOf(100, 3));
    EXPECT_EQ(recent.bytes(), 3 * cost);

    EXPECT_TRUE(recent.find("AAAAAAA")); // A is now the most recent
    recent.remember("DDDDDDD", LinkOf(100, 4));
    EXPECT_FALSE(recent.find("BBBBBBB"));
    recent.remember("CCCCCCC", LinkOf(100, 3)); // kept already: a use
    recent.remember("EEEEEEE", LinkOf(100, 5));
    EXPECT_FALSE(recent.find("AAAAAAA"));
    for (const char* kept : {"CCCCCCC", "DDDDDDD", "EEEEEEE"})
        EXPECT_TRUE(recent.find(kept)) << kept;
    EXPECT_EQ(recent.size(), 3U);

    // One link larger than the whole budget is not kept, and costs the others nothing.
    recent.remember("FFFFFFF", LinkOf(4 * cost, 6));
    EXPECT_FALSE(recent.find("FFFFFFF"));
    EXPECT_EQ(recent.size(), 3U);
    EXPECT_EQ(recent.find("EEEEEEE"), LinkOf(100, 5));
}

TEST(ShareRecentCodes, KnowsCodesMissingForAWhileUntilTheyAreMade)
{
    RecentCodes recent(MiB, MiB, std::chrono::seconds(60));
    const auto start = RecentCodes::Clock::time_point() + std::chrono::hours(1);
    recent.rememberMissing("AAAAAAA", start);
    recent.rememberMissing("BBBBBBB", start);
    recent.rememberMissing("CCCCCCC", start);
    EXPECT_TRUE(recent.knownMissing("AAAAAAA", start + std::chrono::seconds(59)));
    EXPECT_FALSE(recent.knownMissing("AAAAAAA", start + std::chrono::seconds(60)));
    EXPECT_FALSE(recent.knownMissing("DDDDDDD", start));

    // Made here: remembered with its link, no longer missing.
    recent.remember("BBBBBBB", "https://taobao.com/b");
    EXPECT_FALSE(recent.knownMissing("BBBBBBB", start));
    EXPECT_EQ(recent.find("BBBBBBB"), "https://taobao.com/b");
    // Made elsewhere and told: forgotten.
    recent.forget("CCCCCCC");
    EXPECT_FALSE(recent.knownMissing("CCCCCCC", start));
    // A kept link is not overruled by a miss.
    recent.rememberMissing("BBBBBBB", start);
    EXPECT_FALSE(recent.knownMissing("BBBBBBB", start));
    EXPECT_EQ(recent.find("BBBBBBB"), "https://taobao.com/b");
}

TEST(ShareRecentCodes, KeepsMissingCodesWithinTheirOwnBudget)
{
    constexpr std::size_t Budget = 64 * 1024;
    RecentCodes recent(MiB, Budget);
    const auto now = RecentCodes::Clock::time_point() + std::chrono::hours(1);
    for (std::size_t i = 0; i < 100000; ++i)
        recent.rememberMissing(CodeFor(i), now);
    EXPECT_LE(recent.missingBytes(), Budget);
    EXPECT_GT(recent.missingSize(), 100U);
    EXPECT_TRUE(recent.knownMissing(CodeFor(99999), now));
    EXPECT_FALSE(recent.knownMissing(CodeFor(0), now));
    EXPECT_EQ(recent.bytes(), 0U); // the links' budget untouched
}

} // namespace
