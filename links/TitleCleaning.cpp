#include "TitleCleaning.h"

#include "Ascii.h"
#include "Unicode.h"

namespace GetLinks {

namespace {

// What cannot stand in a line of text a seller pastes: controls (a NUL ends the text on the
// Windows clipboard), the bidi controls that let a title reorder what follows it, and
// noncharacters.
bool IsUnwanted(char32_t c)
{
    return c < 0x20 ? !Ascii::IsSpace(c)
                    : (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
                          (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) ||
                          (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE;
}

} // namespace

// The unwanted characters go first, so that what they stood between is joined by the
// whitespace rule and never leaves a doubled or leading space behind.
std::u16string CleanTitle(std::u16string_view title)
{
    std::u16string clean;
    clean.reserve(title.size());
    bool pendingSpace = false;
    for (std::size_t i = 0; i < title.size();) {
        const std::size_t start = i;
        const char32_t c = Unicode::ReadCodePoint(title, i);
        const bool loneSurrogate = c == Unicode::ReplacementCharacter && title[start] != 0xFFFD;
        if (loneSurrogate || IsUnwanted(c))
            continue;
        if (Ascii::IsSpace(c) || c == 0x2028 || c == 0x2029) {
            pendingSpace = !clean.empty();
            continue;
        }
        if (pendingSpace)
            clean += u' ';
        pendingSpace = false;
        clean.append(title.substr(start, i - start));
    }
    return clean;
}

} // namespace GetLinks
