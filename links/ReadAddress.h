#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace GetLinks {

// The address that is requested for `address` (UTF-8), read as a browser's address parser reads
// it: surrounding spaces and controls dropped, tabs and line breaks removed, backslashes as
// slashes, the path and query percent-encoded as UTF-8, an international host name in punycode,
// the default port dropped and dot segments resolved. Without its fragment, which is never sent.
// Empty for an address a browser refuses and for any scheme but http and https.
std::string ReadAddress(std::string_view address);

// Why an address is not requested.
enum class AddressFailure
{
    None,
    NoScheme,    // no scheme in front: not an absolute address, and not guessed at
    OtherScheme, // a scheme other than http and https
    BadHost,     // no host, or one a browser refuses
    BadForm,     // the port, or an IPv6 address's form, is not one libcurl takes
};

// An address read once, each of its parts as the request names it: what ReadAddress gives, and
// what a caller may want to judge it by or tell its user about it.
struct ParsedAddress
{
    std::string url;        // as ReadAddress gives it; empty when refused
    std::string scheme;     // "http" or "https"
    std::string host;       // as asked: lower case, punycode, IPv4 dotted decimal, IPv6 in brackets
    std::uint16_t port = 0; // as asked: the scheme's default when none is written
    std::string path;       // from its first '/', percent-encoded, dot segments gone
    std::optional<std::string> query; // after the '?', percent-encoded; nullopt for none or ""
    // After the '#', percent-encoded as the URL Standard serialises it; "" for a bare '#',
    // nullopt for none. Never part of `url`: a fragment is the browser's, not the request's.
    std::optional<std::string> fragment;
    bool hasCredentials = false;    // a user name or password, even an empty one
    bool internationalHost = false; // the host as written was not plain ASCII
    // A control character (tab and line break among them) inside the address, not only around
    // it. A browser drops or encodes them; a caller may take them as a sign of a forged address.
    bool controlsWithin = false;
    AddressFailure failure = AddressFailure::None;
};
ParsedAddress ParseAddress(std::string_view address);

// The address as the URL Standard serialises it: `url` and, when there is one, '#' and its
// fragment. Empty when `url` is.
std::string WithFragment(const ParsedAddress& parsed);

} // namespace GetLinks
