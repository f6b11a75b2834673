// The limits on new links that a network cannot split: an IPv6 client's /64, /56 and /48 each a
// bucket, IPv4 by address, and a ceiling for the whole service; on a clock the test moves.

#include "CreationLimits.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

using boost::asio::ip::make_address;
using Share::CreationLimits;
using Share::LimitLevel;
using Share::NetworkRates;
using std::chrono::seconds;

const auto Start = CreationLimits::Clock::time_point() + std::chrono::hours(1);

NetworkRates Defaults()
{
    return NetworkRates::Scaled(CreationLimits::DefaultPerClient);
}

// An address in the /64 numbered `subnet` (0 to 65535) of 2001:db8:<site>::/48: its upper byte
// picks the /56.
boost::asio::ip::address InSite(unsigned site, unsigned subnet, unsigned host = 1)
{
    char text[64];
    std::snprintf(text, sizeof text, "2001:db8:%x:%x::%x", site, subnet, host);
    return make_address(text);
}

TEST(ShareCreationLimits, NamesEachClientByItsNetworks)
{
    struct Case
    {
        const char* one;
        const char* other;
        unsigned bits;
        bool same;
    };
    const Case cases[] = {
        {"2001:db8:1:2345:6789::1", "2001:db8:1:2345:ffff::2", 64, true},
        {"2001:db8:1:2345::1", "2001:db8:1:2346::1", 64, false},
        {"2001:db8:1:2345::1", "2001:db8:1:23ff::1", 56, true},
        {"2001:db8:1:2345::1", "2001:db8:1:2445::1", 56, false},
        {"2001:db8:1:2345::1", "2001:db8:1:ffff::1", 48, true},
        {"2001:db8:1:2345::1", "2001:db8:2:2345::1", 48, false},
        {"2001:db8:1:2345::1", "2001:db8:1:234f::1", 60, true},
        {"2001:db8:1:2345::1", "2001:db8:1:2355::1", 60, false},
        {"2001:db8:1::1", "2001:db8:1::1", 56, true},
        {"192.0.2.7", "::ffff:192.0.2.7", 64, true},
        {"192.0.2.7", "192.0.2.8", 48, false},
        // No IPv6 network is taken for an IPv4 address, however the bytes fall.
        {"4.0.0.0", "400::", 4, false},
        {"192.0.2.7", "::ffff:c000:207", 64, true},
    };
    for (const Case& each : cases) {
        const auto one = Share::NetworkKey(make_address(each.one), each.bits);
        const auto other = Share::NetworkKey(make_address(each.other), each.bits);
        EXPECT_EQ(one == other, each.same)
            << each.one << " and " << each.other << " at /" << each.bits;
        // Up to a /64 the key fits in the string itself.
        EXPECT_LE(one.size(), 15U);
    }
    // A prefix is part of the name: a /48's bucket is not a /56's.
    EXPECT_NE(Share::NetworkKey(make_address("2001:db8:1::"), 48),
              Share::NetworkKey(make_address("2001:db8:1::"), 56));
}

TEST(ShareCreationLimits, TwoHundredSubnetsOfOneSiteShareItsBucket)
{
    CreationLimits limits(Defaults(), 0);
    const double siteBurst = Defaults().network48.burst;
    // Each /64 in a /56 of its own: only the /48 holds them together.
    int allowed = 0;
    Share::LimitVerdict last;
    for (unsigned subnet = 0; subnet < 200; ++subnet) {
        last = limits.take(InSite(0xaa, subnet << 8), Start);
        allowed += last.allowed() ? 1 : 0;
    }
    EXPECT_EQ(allowed, static_cast<int>(siteBurst));
    EXPECT_EQ(last.heldBy, LimitLevel::Network48);
    EXPECT_EQ(last.retryAfter, seconds(1)); // 120 a minute: one every half second
    // Another site is another bucket.
    EXPECT_TRUE(limits.take(InSite(0xab, 0), Start).allowed());

    // A /64 refused at its /48 was charged nothing: once the /48 has refilled, it has its whole
    // burst, where a charge for each refusal would have left it the few of its own refill.
    const auto refused = InSite(0xaa, 0xff00);
    for (int i = 0; i < 30; ++i)
        EXPECT_FALSE(limits.take(refused, Start).allowed());
    const auto later = Start + seconds(10); // 20 tokens back at the /48
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(limits.take(refused, later).allowed()) << i;
    EXPECT_EQ(limits.take(refused, later).heldBy, LimitLevel::Address);
}

TEST(ShareCreationLimits, SubnetsOfOneHouseholdShareItsBucket)
{
    CreationLimits limits(Defaults(), 0);
    int allowed = 0;
    Share::LimitVerdict last;
    for (unsigned subnet = 0; subnet < 100; ++subnet) {
        last = limits.take(InSite(0xbb, 0x100 + subnet), Start); // all in 2001:db8:bb:100::/56
        allowed += last.allowed() ? 1 : 0;
    }
    EXPECT_EQ(allowed, static_cast<int>(Defaults().network56.burst));
    EXPECT_EQ(last.heldBy, LimitLevel::Network56);
    // Addresses of one /64 are one client.
    CreationLimits single(Defaults(), 0);
    for (unsigned host = 1; host <= 20; ++host)
        EXPECT_TRUE(single.take(InSite(0xcc, 1, host), Start).allowed());
    EXPECT_EQ(single.take(InSite(0xcc, 1, 99), Start).heldBy, LimitLevel::Address);
}

TEST(ShareCreationLimits, IPv4IsCountedByAddressAlone)
{
    CreationLimits limits(Defaults(), 0);
    for (unsigned host = 1; host <= 200; ++host) {
        const auto client = make_address("198.51.100." + std::to_string(host));
        for (int i = 0; i < 20; ++i)
            ASSERT_TRUE(limits.take(client, Start).allowed()) << host << " " << i;
        EXPECT_EQ(limits.take(client, Start).heldBy, LimitLevel::Address);
    }
}

TEST(ShareCreationLimits, TheServiceCeilingHoldsInAnyMinute)
{
    CreationLimits limits(Defaults(), 10);
    for (unsigned i = 0; i < 5; ++i)
        EXPECT_TRUE(limits.take(InSite(1, i), Start).allowed());
    for (unsigned i = 5; i < 10; ++i)
        EXPECT_TRUE(limits.take(InSite(1, i << 8), Start + seconds(30)).allowed());
    const auto full = limits.take(InSite(2, 0), Start + seconds(59));
    EXPECT_EQ(full.heldBy, LimitLevel::Service);
    EXPECT_EQ(full.retryAfter, seconds(1));
    // The first five leave the window at 60 s, the next five at 90 s.
    for (unsigned i = 0; i < 5; ++i)
        EXPECT_TRUE(limits.take(InSite(3, i), Start + seconds(60)).allowed()) << i;
    const auto again = limits.take(InSite(3, 99), Start + seconds(60));
    EXPECT_EQ(again.heldBy, LimitLevel::Service);
    EXPECT_EQ(again.retryAfter, seconds(30));

    // A client held back by the ceiling keeps its own allowance.
    CreationLimits tight(Defaults(), 1);
    const auto client = make_address("192.0.2.1");
    EXPECT_TRUE(tight.take(make_address("192.0.2.2"), Start).allowed());
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(tight.take(client, Start).heldBy, LimitLevel::Service);
    EXPECT_TRUE(tight.take(client, Start + seconds(60)).allowed());
    CreationLimits open(Defaults(), 0); // no ceiling
    for (unsigned i = 0; i < 1000; ++i)
        ASSERT_TRUE(open.take(InSite(i, 0), Start).allowed()) << i;
}

} // namespace
