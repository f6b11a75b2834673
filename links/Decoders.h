#pragma once

// What the decoders share, and the decoders of the Chinese, Japanese and Korean encodings, for
// Encodings.cpp. Each decoder writes the text of `bytes` from `out` on and returns the end of
// what it wrote, at most one unit per byte: a character of two UTF-16 units takes at least two
// bytes, and each U+FFFD stands for a byte it does not read again.

#include <bit>
#include <cstdint>
#include <cstring>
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

// Widens the ASCII run at the start of `in` into `out`; returns its length. Eight bytes at a
// time while all eight are ASCII, each four spread into four units with two shifts: pages are
// mostly ASCII, even Chinese ones, and this decodes UTF-8 and gb18030 pages about twice as fast
// as byte by byte (bench/run, the Decode rows).
inline std::size_t WidenAscii(const unsigned char* in, std::size_t size, char16_t* out)
{
    std::size_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        const auto spread = [](std::uint64_t four) {
            four = (four | four << 16) & 0x0000FFFF0000FFFFu;
            return (four | four << 8) & 0x00FF00FF00FF00FFu;
        };
        for (; i + 8 <= size; i += 8) {
            std::uint64_t eight;
            std::memcpy(&eight, in + i, 8);
            if (eight & 0x8080808080808080u)
                break;
            const std::uint64_t units[2] = {spread(eight & 0xFFFFFFFFu), spread(eight >> 32)};
            std::memcpy(out + i, units, sizeof units);
        }
    }
    for (; i < size && in[i] < 0x80; ++i)
        out[i] = in[i];
    return i;
}

char16_t* DecodeGb18030(std::string_view bytes, char16_t* out);
char16_t* DecodeBig5(std::string_view bytes, char16_t* out);
char16_t* DecodeEucJp(std::string_view bytes, char16_t* out);
char16_t* DecodeIso2022Jp(std::string_view bytes, char16_t* out);
char16_t* DecodeShiftJis(std::string_view bytes, char16_t* out);
char16_t* DecodeEucKr(std::string_view bytes, char16_t* out);

} // namespace GetLinks::Decoders
