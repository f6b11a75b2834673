#pragma once

// The decoders of the Chinese, Japanese and Korean encodings, for Encodings.cpp. Each writes
// the text of `bytes` from `out` on and returns the end of what it wrote, at most one unit per
// byte: a character of two UTF-16 units takes at least two bytes, and each U+FFFD stands for a
// byte it does not read again.

#include <string_view>

namespace GetLinks::Decoders {

// `codePoint` at `out`, as one unit or a surrogate pair; returns the end.
inline char16_t* Put(char16_t* out, char32_t codePoint)
{
    if (codePoint < 0x10000) {
        *out++ = static_cast<char16_t>(codePoint);
        return out;
    }
    *out++ = static_cast<char16_t>(0xD800 + ((codePoint - 0x10000) >> 10));
    *out++ = static_cast<char16_t>(0xDC00 + ((codePoint - 0x10000) & 0x3FF));
    return out;
}

char16_t* DecodeGb18030(std::string_view bytes, char16_t* out);
char16_t* DecodeBig5(std::string_view bytes, char16_t* out);
char16_t* DecodeEucJp(std::string_view bytes, char16_t* out);
char16_t* DecodeIso2022Jp(std::string_view bytes, char16_t* out);
char16_t* DecodeShiftJis(std::string_view bytes, char16_t* out);
char16_t* DecodeEucKr(std::string_view bytes, char16_t* out);

} // namespace GetLinks::Decoders
