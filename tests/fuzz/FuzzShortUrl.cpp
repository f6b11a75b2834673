// The short-link reader: on any text it gives no more than the page holds and nothing without
// the name marker and a value marker after it; on a well-formed element around any plain value
// it gives that value.

#include "FuzzInput.h"
#include "PageReaders.h"

namespace {

constexpr char16_t NameMarker[] = u"name=\"shorturl\"";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput input(data, size);
    const std::size_t prefixLength = input.Byte();
    const std::size_t valueLength = input.Byte();
    const std::u16string prefix = input.Units(prefixLength);
    std::u16string value = input.Units(valueLength);
    const std::u16string suffix = input.RestUnits();

    const std::u16string raw = prefix + value + suffix;
    const std::u16string fromRaw = GetLinks::ShortUrlFromPage(raw);
    FUZZ_CHECK(fromRaw.size() <= raw.size());
    const auto name = raw.find(NameMarker);
    if (name == std::u16string::npos || raw.find(u"value=", name) == std::u16string::npos)
        FUZZ_CHECK(fromRaw.empty());

    // A plain value: no quote, space or reference inside it, and not starting with "/>", which
    // would close the element at the value's opening quote.
    for (char16_t& unit : value) {
        if (unit == u'"' || unit == u' ' || unit == u'&')
            unit = u'x';
    }
    if (value.starts_with(u"/>"))
        value[0] = u'x';
    if (prefix.find(NameMarker) != std::u16string::npos)
        return 0;
    const std::u16string page = prefix + NameMarker + u" value=\"" + value + u"\"/>" + suffix;
    FUZZ_CHECK(GetLinks::ShortUrlFromPage(page) == value);
    return 0;
}
