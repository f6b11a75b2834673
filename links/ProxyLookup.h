#pragma once

// Where the platforms differ in reading the proxy settings. Each asks its desktop its own way and
// answers in libproxy's form ("http://host:port", "socks4://host:port", "direct://"), so what
// FindProxies makes of an answer is the same on both. Linux: ProxyResolver.cpp, a helper process
// running libproxy. Windows: ProxyResolverWindows.cpp, WinHTTP.

#include "GetLinks.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace GetLinks {

// The most entries taken from one answer.
constexpr std::size_t MaxProxyEntries = 8;

// The entries the settings give for `address` (scheme://host:port/), or nothing when they could
// not be read by `deadline`, or the lookup was cancelled first. Callers take turns.
std::optional<std::vector<std::string>>
LookUpProxies(const std::string& address, std::chrono::steady_clock::time_point deadline,
              const Cancellation* cancellation);

// Lets go of whatever lookups keep between them, so the next one reads the settings afresh.
void RestartProxyLookups();

} // namespace GetLinks
