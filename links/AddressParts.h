#pragma once

// The pieces of an address as ReadAddress writes it (scheme://[user@]host[:port]/path?query#x),
// for rules that look at its host or path.

#include <string_view>

namespace GetLinks {

struct AddressParts
{
    std::string_view scheme; // lower case, as ReadAddress writes it
    std::string_view host;   // lower case, punycode; an IPv6 address in its brackets
    std::string_view path;   // from its '/' up to the query or fragment
    bool hasUserInfo = false;
};

inline AddressParts SplitAddress(std::string_view url)
{
    AddressParts parts;
    const std::size_t schemeEnd = url.find("://");
    if (schemeEnd == std::string_view::npos)
        return parts;
    parts.scheme = url.substr(0, schemeEnd);
    const std::string_view rest = url.substr(schemeEnd + 3);
    const std::size_t authorityEnd = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, authorityEnd);
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        parts.hasUserInfo = true;
        authority = authority.substr(at + 1);
    }
    const std::size_t bracket = authority.rfind(']');
    const std::size_t colon = authority.rfind(':');
    parts.host =
        colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)
            ? authority.substr(0, colon)
            : authority;
    if (authorityEnd != std::string_view::npos && rest[authorityEnd] == '/') {
        const std::string_view tail = rest.substr(authorityEnd);
        parts.path = tail.substr(0, tail.find_first_of("?#"));
    }
    return parts;
}

// 127.0.0.0/8, ::1 and localhost: this machine.
inline bool IsLoopbackHost(std::string_view host)
{
    return host == "localhost" || host == "[::1]" || host.starts_with("127.");
}

} // namespace GetLinks
