// Ascii::FindNoCase with any text, pattern and start: the place the standard library's own search
// finds once both sides have their ASCII capitals lowered, and nothing folded beyond ASCII.

#include "Ascii.h"
#include "FuzzInput.h"

#include <algorithm>

namespace {

std::u16string LowerAscii(std::u16string text)
{
    for (char16_t& c : text) {
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
    }
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput input(data, size);
    const std::size_t from = input.Byte();
    const std::u16string pattern = input.Units(input.Byte() % 16);
    const std::u16string text = input.RestUnits();

    const std::size_t found = GetLinks::Ascii::FindNoCase(text, pattern, from);
    const std::size_t expected = from > text.size()
                                     ? std::u16string::npos
                                     : LowerAscii(text).find(LowerAscii(pattern), from);
    FUZZ_CHECK(found == expected);
    if (found != std::u16string::npos) {
        FUZZ_CHECK(found >= from && found + pattern.size() <= text.size());
        // Where it stands, the text differs from the pattern only in the case of ASCII letters.
        for (std::size_t i = 0; i < pattern.size(); ++i) {
            const char16_t a = text[found + i];
            const char16_t b = pattern[i];
            FUZZ_CHECK(a == b || (a ^ 0x20) == b);
            FUZZ_CHECK(a == b || ((a | 0x20) >= u'a' && (a | 0x20) <= u'z'));
        }
    }
    return 0;
}
