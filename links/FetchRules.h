#pragma once

// Stricter rules a caller may set on a fetch, beyond what FetchPage does for any address.

#include "GetLinks.h"

#include <chrono>
#include <string>
#include <string_view>

namespace GetLinks {

struct FetchRules
{
    // Redirects only to the same host, and never from https down to plain http.
    bool ownHostOnly = false;
    // A 429 whose Retry-After is at most this long is waited out once and asked again; zero
    // never waits.
    std::chrono::seconds waitOutBusy{0};
};

// Whether a redirect from `from` to `to`, both as ReadAddress writes them, keeps to `rules`.
bool RedirectAllowed(std::string_view from, std::string_view to, const FetchRules& rules);

// FetchPage with `rules`.
std::u16string FetchPageWith(std::u16string_view address, const FetchRules& rules,
                             const Cancellation* cancellation, FetchReport* report);

} // namespace GetLinks
