#pragma once

#include <string>
#include <string_view>

namespace GetLinks {

// The address that is requested for `address` (UTF-8), read as a browser's address parser reads
// it: surrounding spaces and controls dropped, tabs and line breaks removed, backslashes as
// slashes, the path and query percent-encoded as UTF-8, an international host name in punycode,
// the default port dropped and dot segments resolved. Empty for an address a browser refuses and
// for any scheme but http and https.
std::string ReadAddress(std::string_view address);

// The request address with what a caller may want to tell its user about it.
struct ParsedAddress
{
    std::string url;  // as ReadAddress gives it; empty when refused
    std::string host; // as asked: lower case, punycode, IPv4 dotted decimal
    bool hasCredentials = false;
    bool internationalHost = false; // the host as written was not plain ASCII
};
ParsedAddress ParseAddress(std::string_view address);

} // namespace GetLinks
