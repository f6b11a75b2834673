#pragma once

// The proxies the desktop's settings give for an address: manual settings, an automatic
// configuration script or auto-detection (GNOME, KDE), or the usual *_proxy variables.

#include <string>
#include <vector>

namespace GetLinks {

// The proxies for `url` in the order to try them, each an address libcurl takes as its proxy,
// or empty for a direct connection. Never an empty list: without an answer, go direct.
std::vector<std::string> ProxiesFor(const std::string& url);

} // namespace GetLinks
