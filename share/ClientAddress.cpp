#include "ClientAddress.h"

#include <algorithm>
#include <charconv>
#include <optional>

namespace Share {

namespace net = boost::asio;

net::ip::address Unmapped(const net::ip::address& address)
{
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6());
    return address;
}

namespace {

std::array<unsigned char, 16> BytesOf(const net::ip::address& address)
{
    const net::ip::address plain = Unmapped(address);
    if (plain.is_v4())
        return net::ip::make_address_v6(net::ip::v4_mapped, plain.to_v4()).to_bytes();
    return plain.to_v6().to_bytes();
}

std::string_view Trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// An address alone, an IPv6 one with or without brackets; nothing else (no port, no zone).
std::optional<net::ip::address> ReadAddress(std::string_view text)
{
    if (text.size() > 2 && text.front() == '[' && text.back() == ']')
        text = text.substr(1, text.size() - 2);
    if (text.empty() || text.find('%') != std::string_view::npos)
        return std::nullopt;
    boost::system::error_code error;
    const auto address = net::ip::make_address(std::string(text), error);
    if (error)
        return std::nullopt;
    return Unmapped(address);
}

} // namespace

bool TrustedProxies::add(std::string_view text)
{
    const auto slash = text.find('/');
    const auto address = ReadAddress(text.substr(0, slash));
    if (!address)
        return false;
    const unsigned offset = address->is_v4() ? 96 : 0;
    unsigned prefix = 128;
    if (slash != std::string_view::npos) {
        const std::string_view bits = text.substr(slash + 1);
        unsigned value = 0;
        const auto [end, parsed] = std::from_chars(bits.data(), bits.data() + bits.size(), value);
        if (bits.empty() || parsed != std::errc() || end != bits.data() + bits.size() ||
            value > 128 - offset)
            return false;
        prefix = offset + value;
    }
    networks_.push_back({BytesOf(*address), prefix});
    return true;
}

bool TrustedProxies::contains(const net::ip::address& address) const
{
    const auto bytes = BytesOf(address);
    for (const Network& network : networks_) {
        const unsigned whole = network.prefix / 8;
        const unsigned rest = network.prefix % 8;
        bool inside = std::equal(bytes.begin(), bytes.begin() + whole, network.bytes.begin());
        if (inside && rest != 0) {
            const auto mask = static_cast<unsigned char>(0xFF << (8 - rest));
            inside = (bytes[whole] & mask) == (network.bytes[whole] & mask);
        }
        if (inside)
            return true;
    }
    return false;
}

net::ip::address ClientAddressOf(const net::ip::address& peer, std::string_view forwardedFor,
                                 const TrustedProxies& trusted)
{
    net::ip::address client = Unmapped(peer);
    if (!trusted.contains(client))
        return client;
    while (!forwardedFor.empty()) {
        const auto comma = forwardedFor.rfind(',');
        const std::string_view entry = Trimmed(
            comma == std::string_view::npos ? forwardedFor : forwardedFor.substr(comma + 1));
        forwardedFor =
            comma == std::string_view::npos ? std::string_view() : forwardedFor.substr(0, comma);
        const auto address = ReadAddress(entry);
        if (!address)
            return client;
        client = *address;
        if (!trusted.contains(client))
            return client;
    }
    // Every hop trusted: the one farthest back is the client.
    return client;
}

std::string LimitKey(const net::ip::address& client)
{
    const net::ip::address plain = Unmapped(client);
    if (plain.is_v4())
        return plain.to_string();
    auto bytes = plain.to_v6().to_bytes();
    std::fill(bytes.begin() + 8, bytes.end(), 0);
    return net::ip::address_v6(bytes).to_string() + "/64";
}

} // namespace Share
