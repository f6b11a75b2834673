/*
 * Decides whether the service may start with the address it listens on and the host of its public
 * URL, and words the refusal when it may not. The listening address is judged first, then whether
 * a host was given, then whether that host is a loopback address or a reserved name. Nothing is
 * looked up in DNS.
 */
#include "PublicUrlCheck.h"

#include <boost/asio/ip/address.hpp>

#include <array>

namespace Share {

namespace {

// RFC 2606 and RFC 6761's names, with localhost.
constexpr std::array ReservedNames{
    std::string_view("example"),     std::string_view("example.com"),
    std::string_view("example.net"), std::string_view("example.org"),
    std::string_view("invalid"),     std::string_view("test"),
    std::string_view("localhost"),
};

bool IsLoopbackAddress(std::string_view host)
{
    // A URL writes an IPv6 address in brackets, which make_address does not read: "[::1]" becomes
    // "::1".
    std::string bare(host);
    if (bare.starts_with('[') && bare.ends_with(']'))
        bare = bare.substr(1, bare.size() - 2);
    boost::system::error_code notAnAddress;
    const auto address = boost::asio::ip::make_address(bare, notAnAddress);
    return !notAnAddress && address.is_loopback();
}

} // namespace

bool IsPlaceholderHost(std::string_view host)
{
    // "example.com." is the same name written in full, and would match nothing below with its dot.
    while (host.ends_with('.'))
        host.remove_suffix(1);
    if (IsLoopbackAddress(host))
        return true;
    for (const std::string_view name : ReservedNames) {
        if (host == name)
            return true;
        // The dot must stand just before the name: "a.example.com" matches, "notexample.com" does
        // not.
        if (host.size() > name.size() && host.ends_with(name) &&
            host[host.size() - name.size() - 1] == '.')
            return true;
    }
    return false;
}

std::optional<std::string> PublicUrlRefusal(std::string_view publicHost,
                                            const boost::asio::ip::address& listening)
{
    if (listening.is_loopback())
        return std::nullopt;
    const std::string where = "it listens on " + listening.to_string() +
                              ", which is not loopback: set --public-url to the address the "
                              "world reaches it at in /etc/default/vantrel-share";
    // Asked before the placeholder check, which an empty host would pass.
    if (publicHost.empty())
        return "no --public-url, and " + where;
    if (IsPlaceholderHost(publicHost))
        return "--public-url names " + std::string(publicHost) + ", a host of examples, and " +
               where;
    return std::nullopt;
}

} // namespace Share
