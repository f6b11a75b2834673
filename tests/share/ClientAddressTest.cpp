// Who a request comes from: X-Forwarded-For is believed only from trusted proxies, read from the
// right past them; IPv6 clients are limited by their /64.

#include "ClientAddress.h"

#include <gtest/gtest.h>

namespace {

using boost::asio::ip::make_address;

struct Forwarded
{
    const char* situation;
    const char* peer;
    std::string forwardedFor;
    const char* client;
};

TEST(ShareClientAddress, BelievesForwardedForOnlyFromTrustedProxies)
{
    Share::TrustedProxies trusted;
    for (const char* proxy : {"127.0.0.1", "10.0.0.0/8", "fd00::/8"})
        ASSERT_TRUE(trusted.add(proxy)) << proxy;
    const std::vector<Forwarded> cases = {
        {"untrusted peer, forged header", "198.51.100.1", "203.0.113.5", "198.51.100.1"},
        {"untrusted peer just outside a network", "11.0.0.1", "203.0.113.5", "11.0.0.1"},
        {"trusted peer, no header", "127.0.0.1", "", "127.0.0.1"},
        {"trusted peer, one client", "127.0.0.1", "203.0.113.5", "203.0.113.5"},
        {"client's own forgery left of the real hop", "127.0.0.1", "1.2.3.4, 203.0.113.5",
         "203.0.113.5"},
        {"past a chain of trusted proxies", "10.1.2.3", "203.0.113.5, 10.9.9.9,10.0.0.7",
         "203.0.113.5"},
        {"every hop trusted: the farthest", "127.0.0.1", "10.0.0.1, 10.0.0.2", "10.0.0.1"},
        {"garbage ends the walk at the last trusted hop", "10.0.0.1", "203.0.113.5, not-an-ip",
         "10.0.0.1"},
        {"an address with a port is no address", "127.0.0.1", "203.0.113.5:4000", "127.0.0.1"},
        {"bracketed IPv6 client", "127.0.0.1", "[2001:db8::1]", "2001:db8::1"},
        {"trusted IPv6 network", "fd12::1", "2001:db8::2", "2001:db8::2"},
        {"IPv4-mapped peer is the IPv4 proxy", "::ffff:127.0.0.1", "203.0.113.5", "203.0.113.5"},
    };
    for (const Forwarded& forwarded : cases) {
        SCOPED_TRACE(forwarded.situation);
        EXPECT_EQ(
            Share::ClientAddressOf(make_address(forwarded.peer), forwarded.forwardedFor, trusted),
            make_address(forwarded.client));
    }
}

TEST(ShareClientAddress, NoTrustedProxyMeansThePeer)
{
    const Share::TrustedProxies none;
    EXPECT_EQ(Share::ClientAddressOf(make_address("127.0.0.1"), "203.0.113.5", none),
              make_address("127.0.0.1"));
}

TEST(ShareClientAddress, TakesOnlyAddressesAndNetworks)
{
    for (const char* bad : {"", "proxy.example", "10.0.0.0/33", "10.0.0.0/", "fd00::/129",
                            "10.0.0.0/8x", "1.2.3.4:80", "fe80::1%eth0"}) {
        Share::TrustedProxies trusted;
        EXPECT_FALSE(trusted.add(bad)) << bad;
        EXPECT_TRUE(trusted.empty()) << bad;
    }
}

TEST(ShareClientAddress, LimitsIPv6ClientsByTheirSlash64)
{
    EXPECT_EQ(Share::LimitKey(make_address("2001:db8:1:2:aaaa::1")),
              Share::LimitKey(make_address("2001:db8:1:2:bbbb::9")));
    EXPECT_NE(Share::LimitKey(make_address("2001:db8:1:2::1")),
              Share::LimitKey(make_address("2001:db8:1:3::1")));
    EXPECT_NE(Share::LimitKey(make_address("192.0.2.1")),
              Share::LimitKey(make_address("192.0.2.2")));
    EXPECT_EQ(Share::LimitKey(make_address("::ffff:192.0.2.1")),
              Share::LimitKey(make_address("192.0.2.1")));
}

} // namespace
