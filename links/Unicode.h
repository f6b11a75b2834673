#pragma once

// UTF-16 and UTF-8 helpers used inside the link services.

#include <string>
#include <string_view>

namespace GetLinks::Unicode {

constexpr char32_t ReplacementCharacter = 0xFFFD;

constexpr bool IsSurrogate(char32_t unit)
{
    return unit >= 0xD800 && unit <= 0xDFFF;
}
constexpr bool IsHighSurrogate(char32_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}
constexpr bool IsLowSurrogate(char32_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// The code point starting at `text[i]`; advances `i` past it. A lone surrogate reads as U+FFFD.
char32_t ReadCodePoint(std::u16string_view text, std::size_t& i);

void AppendUtf16(std::u16string& out, char32_t codePoint);
void AppendUtf8(std::string& out, char32_t codePoint);

std::string ToUtf8(std::u16string_view text);

// The length of the well-formed UTF-8 sequence at the start of `bytes`, or 0 (none there, or cut
// off): no overlong forms, surrogates or code points past U+10FFFF.
std::size_t Utf8SequenceLength(std::string_view bytes);

// Whether `bytes` are well-formed UTF-8: no overlong forms, surrogates or code points past
// U+10FFFF, nothing cut off at the end.
bool IsValidUtf8(std::string_view bytes);

} // namespace GetLinks::Unicode
