// A repeat of the same code by the same client within ten minutes counts once, on a clock the
// test moves; clients are told apart only through SipHash under a key drawn each day.

#include "RepeatClicks.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <random>
#include <string>
#include <tuple>

namespace {

using Share::HashKey;
using Share::RepeatClicks;
using std::chrono::minutes;
using std::chrono::seconds;

// The reference vectors of the SipHash paper (Aumasson and Bernstein, 2012): key 00 01 ... 0f,
// messages 00 01 ... of each length.
TEST(ShareKeyedHash, SipHashGivesThePapersValues)
{
    HashKey key{};
    for (std::size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<std::uint8_t>(i);
    std::string message;
    for (int i = 0; i < 16; ++i)
        message += static_cast<char>(i);
    struct Row
    {
        std::size_t length;
        std::uint64_t expected;
    };
    const Row rows[] = {
        {0, 0x726fdb47dd0e0e31ULL}, {1, 0x74f839c593dc67fdULL},  {2, 0x0d6c8009d9a94f5aULL},
        {3, 0x85676696d7fb7e2dULL}, {15, 0xa129ca6149be45e5ULL},
    };
    for (const Row& row : rows)
        EXPECT_EQ(Share::SipHash24(key, std::string_view(message).substr(0, row.length)),
                  row.expected)
            << row.length << " bytes";
}

TEST(ShareKeyedHash, PiecesHashAsTheWholeMessage)
{
    HashKey key{};
    key[3] = 0x5A;
    const std::string message = "203.0.113.7|Mozilla/5.0 (X11; Linux x86_64) Chrome/120|Ab3dE7x";
    const std::uint64_t whole = Share::SipHash24(key, message);
    for (std::size_t first = 0; first <= message.size(); ++first) {
        for (const std::size_t second : {std::size_t{0}, std::size_t{1}, std::size_t{7},
                                         std::size_t{8}, std::size_t{9}, std::size_t{17}}) {
            const std::size_t cut = std::min(message.size(), first + second);
            Share::SipHasher hasher(key);
            hasher.add(std::string_view(message).substr(0, first))
                .add(std::string_view(message).substr(first, cut - first))
                .add(std::string_view(message).substr(cut));
            EXPECT_EQ(hasher.finish(), whole) << first << " " << second;
        }
    }
}

TEST(ShareKeyedHash, EachKeyBitChangesTheValue)
{
    const HashKey zero{};
    const std::uint64_t plain = Share::SipHash24(zero, "203.0.113.7 Mozilla/5.0 Ab3dE7x");
    for (std::size_t bit = 0; bit < 128; ++bit) {
        HashKey key{};
        key[bit / 8] = static_cast<std::uint8_t>(1U << (bit % 8));
        EXPECT_NE(Share::SipHash24(key, "203.0.113.7 Mozilla/5.0 Ab3dE7x"), plain) << bit;
    }
    EXPECT_NE(Share::RandomHashKey(), Share::RandomHashKey());
}

// Keys numbered 1, 2, ... with the number of keys drawn, so a test sees each new day's key.
struct CountedKeys
{
    int drawn = 0;
    RepeatClicks::KeySource source()
    {
        return [this] {
            HashKey key{};
            key[0] = static_cast<std::uint8_t>(++drawn);
            return key;
        };
    }
};

const RepeatClicks::Clock::time_point Noon =
    std::chrono::sys_days(std::chrono::year(2027) / 1 / 2) + std::chrono::hours(12);

TEST(ShareRepeatClicks, TheSameClientAndCodeWithinTenMinutesCountOnce)
{
    RepeatClicks repeats(1000);
    const char* chrome = "Mozilla/5.0 (X11; Linux x86_64) Chrome/120.0.0.0 Safari/537.36";
    struct Step
    {
        const char* what;
        const char* client;
        const char* agent;
        const char* code;
        RepeatClicks::Clock::duration after; // since Noon
        bool repeat;
    };
    // In the order of time, as a clock moves.
    const Step steps[] = {
        {"the first click", "203.0.113.7", chrome, "Ab3dE7x", {}, false},
        {"the same at once", "203.0.113.7", chrome, "Ab3dE7x", seconds(1), true},
        {"the same just within", "203.0.113.7", chrome, "Ab3dE7x", minutes(10) - seconds(1), true},
        {"another code", "203.0.113.7", chrome, "Zz9yX8w", minutes(1), false},
        {"another browser at the same address", "203.0.113.7", "Mozilla/5.0 Firefox/121.0",
         "Ab3dE7x", minutes(2), false},
        {"another address", "198.51.100.4", chrome, "Ab3dE7x", minutes(3), false},
        // Repeats did not move the window: ten minutes after the counted click counts again.
        {"ten minutes after the first", "203.0.113.7", chrome, "Ab3dE7x", minutes(10), false},
        {"the other code's window", "203.0.113.7", chrome, "Zz9yX8w", minutes(10), true},
        {"which ends too", "203.0.113.7", chrome, "Zz9yX8w", minutes(11), false},
        {"the second window", "203.0.113.7", chrome, "Ab3dE7x", minutes(19), true},
        // The parts are kept apart: moving a byte from one to the next is another client.
        {"ab + c", "ab", "c", "Ab3dE7x", minutes(19), false},
        {"a + bc", "a", "bc", "Ab3dE7x", minutes(19), false},
    };
    for (const Step& step : steps)
        EXPECT_EQ(repeats.isRepeat(step.client, step.agent, step.code, Noon + step.after),
                  step.repeat)
            << step.what;
}

TEST(ShareRepeatClicks, EachUtcDayHasAKeyOfItsOwnAndForgetsTheDayBefore)
{
    CountedKeys keys;
    RepeatClicks repeats(1000, keys.source(), 1);
    const auto beforeMidnight = Noon + std::chrono::hours(11) + minutes(55);
    EXPECT_FALSE(repeats.isRepeat("203.0.113.7", "Mozilla/5.0", "Ab3dE7x", beforeMidnight));
    EXPECT_TRUE(
        repeats.isRepeat("203.0.113.7", "Mozilla/5.0", "Ab3dE7x", beforeMidnight + minutes(4)));
    EXPECT_EQ(repeats.size(), 1U);
    // Past midnight the clicks count for another day, under another key, in an empty table.
    EXPECT_FALSE(
        repeats.isRepeat("203.0.113.7", "Mozilla/5.0", "Ab3dE7x", beforeMidnight + minutes(6)));
    EXPECT_EQ(keys.drawn, 2);
    EXPECT_EQ(repeats.size(), 1U);
    EXPECT_TRUE(
        repeats.isRepeat("203.0.113.7", "Mozilla/5.0", "Ab3dE7x", beforeMidnight + minutes(7)));
    EXPECT_EQ(keys.drawn, 2);
}

TEST(ShareRepeatClicks, TheBoundPushesOutTheOldestAndSaysSo)
{
    CountedKeys keys;
    RepeatClicks repeats(3, keys.source(), 1);
    for (const char* client : {"a", "b", "c"})
        EXPECT_FALSE(repeats.isRepeat(client, "Mozilla/5.0", "Ab3dE7x", Noon));
    EXPECT_FALSE(repeats.isRepeat("d", "Mozilla/5.0", "Ab3dE7x", Noon + seconds(1)));
    EXPECT_EQ(repeats.size(), 3U);
    EXPECT_EQ(repeats.forgottenEarly(), 1U);
    EXPECT_TRUE(repeats.isRepeat("b", "Mozilla/5.0", "Ab3dE7x", Noon + seconds(2)));
    // "a" went first, so its repeat counts again.
    EXPECT_FALSE(repeats.isRepeat("a", "Mozilla/5.0", "Ab3dE7x", Noon + seconds(3)));
    EXPECT_EQ(repeats.forgottenEarly(), 2U); // "b" made room for it
    // Entries past their window go by themselves, and are not counted as pushed out.
    for (const char* client : {"e", "f", "g"})
        EXPECT_FALSE(repeats.isRepeat(client, "Mozilla/5.0", "Ab3dE7x", Noon + minutes(20)));
    EXPECT_EQ(repeats.size(), 3U);
    EXPECT_EQ(repeats.forgottenEarly(), 2U);
}

TEST(ShareRepeatClicks, ShardsKeepTheBoundAndEachDrawsItsOwnKey)
{
    CountedKeys keys;
    RepeatClicks repeats(160, keys.source(), 16);
    for (int i = 0; i < 1000; ++i)
        EXPECT_FALSE(repeats.isRepeat("198.51.100." + std::to_string(i), "Mozilla/5.0", "Ab3dE7x",
                                      Noon + std::chrono::milliseconds(i)));
    EXPECT_LE(repeats.size(), 160U);
    EXPECT_GE(repeats.size(), 100U); // every shard had its share filled, or near it
    EXPECT_EQ(repeats.forgottenEarly() + repeats.size(), 1000U);
    EXPECT_EQ(keys.drawn, 16);
    // The latest are still known as repeats, whichever shard they are in.
    for (int i = 990; i < 1000; ++i)
        EXPECT_TRUE(repeats.isRepeat("198.51.100." + std::to_string(i), "Mozilla/5.0", "Ab3dE7x",
                                     Noon + seconds(1)))
            << i;
}

// A long run of random clicks against a plain model of the rule (a map of when each triple was
// last counted, and the same oldest-first bound), through expiries, evictions and the index's
// deletions, on several shards and on one that is full all the time.
TEST(ShareRepeatClicks, AgreesWithAPlainModelOverALongRandomRun)
{
    struct Case
    {
        std::size_t capacity, shards;
        int clients;
    };
    for (const Case& c : {Case{4096, 4, 40}, Case{8, 1, 60}, Case{64, 1, 50}}) {
        RepeatClicks repeats(c.capacity, Share::RandomHashKey, c.shards);
        std::mt19937 random(20270102);
        using Triple = std::tuple<std::string, std::string, std::string>;
        // The bound is modelled for one shard; several are run where none fills.
        std::map<Triple, RepeatClicks::Clock::time_point> counted;
        std::deque<std::pair<RepeatClicks::Clock::time_point, Triple>> order;
        auto now = Noon;
        int repeatsSeen = 0;
        for (int step = 0; step < 20000; ++step) {
            now += seconds(std::uniform_int_distribution<int>(0, 40)(random));
            const Triple click{"198.51.100." + std::to_string(std::uniform_int_distribution<int>(
                                                   0, c.clients - 1)(random)),
                               random() % 2 ? "Mozilla/5.0 Chrome" : "Mozilla/5.0 Firefox",
                               random() % 3 ? "Ab3dE7x" : "Zz9yX8w"};
            // A new day starts afresh (the run crosses midnight more than once).
            if (!order.empty() && std::chrono::floor<std::chrono::days>(order.back().first) !=
                                      std::chrono::floor<std::chrono::days>(now)) {
                counted.clear();
                order.clear();
            }
            while (!order.empty() && now - order.front().first >= RepeatClicks::Window) {
                counted.erase(order.front().second);
                order.pop_front();
            }
            const bool expected = counted.contains(click);
            if (!expected) {
                if (c.shards == 1 && order.size() == c.capacity) {
                    counted.erase(order.front().second);
                    order.pop_front();
                }
                counted.emplace(click, now);
                order.emplace_back(now, click);
            }
            const auto& [client, agent, code] = click;
            ASSERT_EQ(repeats.isRepeat(client, agent, code, now), expected)
                << "step " << step << " capacity " << c.capacity;
            repeatsSeen += expected;
        }
        EXPECT_GT(repeatsSeen, 300) << c.capacity; // the run did test repeats
        if (c.shards > 1) {
            EXPECT_EQ(repeats.forgottenEarly(), 0U); // the model holds only while none is full
        }
    }
}

} // namespace
