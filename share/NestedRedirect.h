#pragma once

// No door to elsewhere: a link to an allowed host whose query or fragment carries another
// address (a login page's redirect_url=, a jump page's url=) sends whoever follows it on to that
// address, so the allowed host would lend its name to any other. Such a link is refused unless
// the address it carries is on a host the policy allows too.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace Share {

// Whether the service would shorten links to `host` (lower case, punycode).
using HostAllowed = std::function<bool(std::string_view host)>;

// The host of the first address in `query` or `fragment` (each without its '?' or '#') that
// `allowed` does not allow: an absolute http or https address, or a "//host" that starts a
// value. Each is read as it stands and after percent-decoding once, twice and up to four times
// (an address encoded again for each hop of a chain), with tabs and line breaks dropped and
// backslashes read as slashes, as browsers read addresses. An address whose host cannot be read
// even once decoding changes nothing more answers an empty host: it is refused as well, as what
// it leads to cannot be told. Nullopt when there is none.
std::optional<std::string> FindNestedRedirect(std::string_view query, std::string_view fragment,
                                              const HostAllowed& allowed);

} // namespace Share
