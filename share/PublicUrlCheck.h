#pragma once

// Whether the service may serve where it listens with the public URL it was given: a service
// reachable from elsewhere hands out links only on a public URL that names a real host, never
// the package's example or none at all.

#include <boost/asio/ip/address.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace Share {

// Whether `host` (as ReadPublicUrl gives it) is a name no one can own or reach from elsewhere:
// the names kept for examples and tests (example, example.com, .net and .org, invalid, test and
// their subdomains), localhost and its subdomains, and loopback addresses.
bool IsPlaceholderHost(std::string_view host);

// The one line that says why the service must not start, or nullopt when it may: it listens on
// `listening`, and `publicHost` is the host of --public-url, empty when none was given. On
// loopback anything goes, as only this machine's reverse proxy or tests can reach it.
std::optional<std::string> PublicUrlRefusal(std::string_view publicHost,
                                            const boost::asio::ip::address& listening);

} // namespace Share
