/*
 * Percent-encodes a query value one code point at a time: ASCII letters, digits, '-', '.' and '_'
 * pass through, a space follows `spaceAsPlus`, and the rest is escaped per UTF-8 byte.
 */
#include "GetLinks.h"

#include "Ascii.h"
#include "Unicode.h"

namespace GetLinks {

std::u16string EncodeQueryValue(std::u16string_view value, bool spaceAsPlus)
{
    std::u16string encoded;
    // Enough for escaped ASCII; U+4E2D, one unit but three UTF-8 bytes, takes nine, so the string
    // may still grow.
    encoded.reserve(value.size() * 3);
    std::string bytes;
    for (std::size_t i = 0; i < value.size();) {
        // Advances `i` itself, as the loop has no other step.
        const char32_t codePoint = Unicode::ReadCodePoint(value, i);
        if (Ascii::IsAlnum(codePoint) || codePoint == U'-' || codePoint == U'.' ||
            codePoint == U'_') {
            encoded += static_cast<char16_t>(codePoint);
        } else if (codePoint == U' ') {
            encoded += spaceAsPlus ? u"+" : u"%20";
        } else {
            bytes.clear();
            Unicode::AppendUtf8(bytes, codePoint);
            for (const char byte : bytes)
                Ascii::AppendPercentEscape(encoded, static_cast<unsigned char>(byte));
        }
    }
    return encoded;
}

} // namespace GetLinks
