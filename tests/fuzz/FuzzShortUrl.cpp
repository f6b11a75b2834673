// The short-link reader: on any text it gives no more than the page holds, nothing without the
// name marker and a value marker after it, and nothing but an http or https address of at most
// 2,048 units on one line; on a well-formed element around such an address it gives it.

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
    const std::u16string fromRaw = GetLinks::ReadShortUrl(raw);
    FUZZ_CHECK(fromRaw.size() <= raw.size());
    const auto name = raw.find(NameMarker);
    if (name == std::u16string::npos || raw.find(u"value=", name) == std::u16string::npos)
        FUZZ_CHECK(fromRaw.empty());
    if (!fromRaw.empty()) {
        std::u16string scheme = fromRaw.substr(0, 8);
        for (char16_t& unit : scheme) {
            if (unit >= u'A' && unit <= u'Z')
                unit += u'a' - u'A';
        }
        FUZZ_CHECK(scheme.starts_with(u"http://") || scheme == u"https://");
        FUZZ_CHECK(fromRaw.size() <= 2048);
        for (const char16_t unit : fromRaw)
            FUZZ_CHECK(unit > u' ' && unit != 0x7F && (unit < 0x80 || unit > 0x9F) &&
                       unit != 0x2028 && unit != 0x2029 && unit != 0x202E && unit != 0x3000);
    }

    // A plain path after a short-link host: letters and digits only, so nothing in it needs
    // escaping, ends the element or is refused.
    for (char16_t& unit : value) {
        const char16_t digit = static_cast<char16_t>(unit % 36);
        unit = digit < 10 ? static_cast<char16_t>(u'0' + digit)
                          : static_cast<char16_t>(u'a' + digit - 10);
    }
    const std::u16string link = u"https://t.cn/" + value;
    if (prefix.find(NameMarker) != std::u16string::npos)
        return 0;
    const std::u16string page = prefix + NameMarker + u" value=\"" + link + u"\"/>" + suffix;
    FUZZ_CHECK(GetLinks::ReadShortUrl(page) == link);
    return 0;
}
