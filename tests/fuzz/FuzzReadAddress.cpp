// Reading any address: what is requested is an http or https address of printable ASCII, and
// reading it again changes nothing.

#include "FuzzInput.h"
#include "ReadAddress.h"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput input(data, size);
    const std::string address = input.Rest();
    const std::string requested = GetLinks::ReadAddress(address);
    if (requested.empty())
        return 0;
    FUZZ_CHECK(requested.starts_with("http://") || requested.starts_with("https://"));
    FUZZ_CHECK(std::all_of(requested.begin(), requested.end(),
                           [](char c) { return c > 0x20 && c < 0x7F; }));
    FUZZ_CHECK(GetLinks::ReadAddress(requested) == requested);
    return 0;
}
