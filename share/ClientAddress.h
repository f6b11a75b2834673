#pragma once

// Who a request comes from, for the limits: the connection's peer, or, when the peer is a proxy
// the operator trusts, the address that proxy reports in X-Forwarded-For.

#include <boost/asio/ip/address.hpp>

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace Share {

// The addresses and networks given with --trusted-proxy.
class TrustedProxies
{
public:
    // Takes "ADDRESS" or "ADDRESS/PREFIX" (10.0.0.0/8, fd00::/8); false, taking nothing, for
    // anything else.
    bool add(std::string_view text);
    bool contains(const boost::asio::ip::address& address) const;
    bool empty() const { return networks_.empty(); }

private:
    struct Network
    {
        std::array<unsigned char, 16> bytes; // an IPv4 address as IPv4-mapped IPv6
        unsigned prefix;                     // in bits of those 16 bytes
    };

    std::vector<Network> networks_;
};

// The client of a request that came from `peer` with `forwardedFor` (every X-Forwarded-For value
// in the order they came, joined by commas). Only a trusted peer is believed: then the list is
// read from the right, past the trusted proxies, to the first address that is not one (nginx's
// real_ip_recursive). An entry that is no address ends the walk at the last proxy that was
// trusted, so a garbled list never lets a client pick its own address.
boost::asio::ip::address ClientAddressOf(const boost::asio::ip::address& peer,
                                         std::string_view forwardedFor,
                                         const TrustedProxies& trusted);

// An IPv4-mapped IPv6 address (a dual-stack socket's peer) as the IPv4 address it is; any other
// as it is.
boost::asio::ip::address Unmapped(const boost::asio::ip::address& address);

// The name a client's limits are kept under: an IPv4 address, or the /64 network of an IPv6 one
// (one subscriber's share, which it can fill with addresses at will).
std::string LimitKey(const boost::asio::ip::address& client);

} // namespace Share
