// Reading any address: what is requested is an http or https address of printable ASCII, reading
// it again changes nothing, and its parts put together again give it.

#include "FuzzInput.h"
#include "ReadAddress.h"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput input(data, size);
    const std::string address = input.Rest();
    const GetLinks::ParsedAddress parsed = GetLinks::ParseAddress(address);
    const std::string& requested = parsed.url;
    FUZZ_CHECK(requested == GetLinks::ReadAddress(address));
    FUZZ_CHECK(requested.empty() == (parsed.failure != GetLinks::AddressFailure::None));
    if (requested.empty())
        return 0;
    FUZZ_CHECK(requested.starts_with("http://") || requested.starts_with("https://"));
    FUZZ_CHECK(std::all_of(requested.begin(), requested.end(),
                           [](char c) { return c > 0x20 && c < 0x7F; }));
    FUZZ_CHECK(GetLinks::ReadAddress(requested) == requested);

    const bool defaultPort = parsed.port == (parsed.scheme == "https" ? 443 : 80);
    const std::string rebuilt = parsed.scheme + "://" + parsed.host +
                                (defaultPort ? "" : ":" + std::to_string(parsed.port)) +
                                parsed.path + (parsed.query ? "?" + *parsed.query : "");
    if (parsed.hasCredentials)
        FUZZ_CHECK(requested.ends_with(rebuilt.substr(parsed.scheme.size() + 3)));
    else
        FUZZ_CHECK(requested == rebuilt);
    const GetLinks::ParsedAddress again = GetLinks::ParseAddress(requested);
    FUZZ_CHECK(again.host == parsed.host && again.port == parsed.port &&
               again.path == parsed.path && again.query == parsed.query &&
               again.hasCredentials == parsed.hasCredentials && !again.controlsWithin);
    return 0;
}
