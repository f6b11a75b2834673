#pragma once

// The proxies the desktop's settings give for an address: manual settings, an automatic
// configuration script or auto-detection (GNOME, KDE), or the usual *_proxy variables.

#include "GetLinks.h"

#include <chrono>
#include <string>
#include <vector>

namespace GetLinks {

// How long a lookup may take, at most; it counts toward the fetch's own time.
constexpr std::chrono::seconds ProxyLookupTimeout{3};
// How long a failed lookup is remembered: until then, fetches go direct without asking.
constexpr std::chrono::minutes ProxyLookupBackOff{10};
// How long an answer readied for a pasted link waits for that link's fetch.
constexpr std::chrono::seconds ReadiedAnswerLifetime{10};

// The proxies for `url` in the order to try them, each an address libcurl takes as its proxy,
// or empty for a direct connection. Never an empty list: without an answer by `deadline` (or
// ProxyLookupTimeout), go direct. Only the scheme, host and port of `url` are looked up. A lookup
// under way ends as soon as it is cancelled. `lookupFailed`, when given, is set when the settings
// could not be read (or a failed lookup is still remembered) and the list says direct for that
// reason.
std::vector<std::string> FindProxies(const std::string& url,
                                     std::chrono::steady_clock::time_point deadline,
                                     const Cancellation* cancellation = nullptr,
                                     bool* lookupFailed = nullptr);

// Looks up the proxies for `url` now and keeps the answer for the next FindProxies of the same
// address within ReadiedAnswerLifetime, which takes it instead of asking again; a failed lookup
// keeps nothing. A seller's click comes a moment after the paste: the lookup is done by then.
void ReadyProxies(const std::string& url, std::chrono::steady_clock::time_point deadline,
                  const Cancellation* cancellation = nullptr);

// Restarts the lookups and forgets failed and readied ones, so the next lookup starts afresh with
// the environment as it then is (on Linux the helper reads the *_proxy variables when it starts).
void ForgetProxyLookups();

// The address as a proxy lookup sees it: scheme://host:port/, without user, password, path,
// query or fragment; empty when `url` cannot be read.
std::string MakeLookupAddress(const std::string& url);

} // namespace GetLinks
