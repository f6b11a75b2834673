// Encoding any text for a query: the output is plain ASCII from the allowed set, and decoding
// it back gives the text's UTF-8 (a lone surrogate as U+FFFD).

#include "FuzzInput.h"
#include "GetLinks.h"
#include "Unicode.h"

namespace {

int HexDigit(char16_t unit)
{
    if (unit >= u'0' && unit <= u'9')
        return unit - u'0';
    if (unit >= u'A' && unit <= u'F')
        return unit - u'A' + 10;
    return -1; // lower case is not written
}

bool IsUnreserved(char16_t unit)
{
    return (unit >= u'A' && unit <= u'Z') || (unit >= u'a' && unit <= u'z') ||
           (unit >= u'0' && unit <= u'9') || unit == u'-' || unit == u'.' || unit == u'_';
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput input(data, size);
    const bool spaceAsPlus = input.Byte() & 1;
    const std::u16string value = input.RestUnits();
    const std::u16string encoded = GetLinks::EncodeQueryValue(value, spaceAsPlus);

    std::string decoded;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        const char16_t unit = encoded[i];
        if (IsUnreserved(unit)) {
            decoded += static_cast<char>(unit);
        } else if (unit == u'+') {
            FUZZ_CHECK(spaceAsPlus);
            decoded += ' ';
        } else {
            FUZZ_CHECK(unit == u'%' && i + 2 < encoded.size());
            const int high = HexDigit(encoded[i + 1]);
            const int low = HexDigit(encoded[i + 2]);
            FUZZ_CHECK(high >= 0 && low >= 0);
            decoded += static_cast<char>(high << 4 | low);
            i += 2;
        }
    }
    FUZZ_CHECK(decoded == GetLinks::Unicode::ToUtf8(value));
    return 0;
}
