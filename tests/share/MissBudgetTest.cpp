// What misses may cost one client: a bucket per client, its /56 and /48 too, asked before the
// lookup; on a clock the test moves.

#include "MissBudget.h"

#include <gtest/gtest.h>

namespace {

using boost::asio::ip::make_address;
using Share::LimitLevel;
using Share::MissBudget;
using std::chrono::seconds;

const auto Start = MissBudget::Clock::time_point() + std::chrono::hours(1);

TEST(ShareMissBudget, ClientsPastTheirMissesWaitAndOthersDoNot)
{
    MissBudget budget;
    const auto client = make_address("203.0.113.9");
    const auto burst = static_cast<int>(MissBudget::DefaultPerClient.burst);
    // Asking costs nothing: a reader whose codes are all found is never held back.
    for (int i = 0; i < 1000; ++i)
        ASSERT_TRUE(budget.beforeLookup(client, Start).allowed());
    for (int i = 0; i < burst; ++i) {
        ASSERT_TRUE(budget.beforeLookup(client, Start).allowed()) << i;
        budget.countMiss(client, Start);
    }
    const auto refused = budget.beforeLookup(client, Start);
    EXPECT_EQ(refused.heldBy, LimitLevel::Address);
    EXPECT_EQ(refused.retryAfter, seconds(1)); // 60 a minute
    EXPECT_TRUE(budget.beforeLookup(make_address("203.0.113.10"), Start).allowed());
    EXPECT_TRUE(budget.beforeLookup(client, Start + seconds(1)).allowed());
}

TEST(ShareMissBudget, OneSiteSharesItsMisses)
{
    MissBudget budget;
    const auto burst = static_cast<int>(MissBudget::DefaultPerClient.burst);
    // Four /64s in four /56s of 2001:db8:5::/48 spend their whole bursts: the /48's, four times
    // one client's, is spent with them.
    for (const char* client :
         {"2001:db8:5:100::1", "2001:db8:5:200::1", "2001:db8:5:300::1", "2001:db8:5:400::1"}) {
        for (int i = 0; i < burst; ++i)
            budget.countMiss(make_address(client), Start);
        EXPECT_EQ(budget.beforeLookup(make_address(client), Start).heldBy, LimitLevel::Address);
    }
    EXPECT_EQ(budget.beforeLookup(make_address("2001:db8:5:500::1"), Start).heldBy,
              LimitLevel::Network48);
    EXPECT_TRUE(budget.beforeLookup(make_address("2001:db8:6:500::1"), Start).allowed());
}

} // namespace
