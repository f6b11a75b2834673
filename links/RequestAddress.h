#pragma once

#include <string>
#include <string_view>

namespace GetLinks {

// The address that is requested for `address` (UTF-8), read as a browser's address parser reads
// it: surrounding spaces and controls dropped, tabs and line breaks removed, backslashes as
// slashes, the path and query percent-encoded as UTF-8, an international host name in punycode,
// the default port dropped and dot segments resolved. Empty for an address a browser refuses and
// for any scheme but http and https.
std::string RequestAddress(std::string_view address);

} // namespace GetLinks
