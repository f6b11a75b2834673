#pragma once

// ASCII character classes, case and hex digits, the same whatever locale the process runs
// under. They take any character type, so bytes and UTF-16 code units are read alike.

#include <algorithm>
#include <string>
#include <string_view>

namespace GetLinks::Ascii {

constexpr bool IsAlpha(char32_t c)
{
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
}
constexpr bool IsDigit(char32_t c)
{
    return c >= U'0' && c <= U'9';
}
constexpr bool IsAlnum(char32_t c)
{
    return IsAlpha(c) || IsDigit(c);
}
// The whitespace of HTML: space, tab, line feed, form feed, carriage return.
constexpr bool IsSpace(char32_t c)
{
    return c == U' ' || c == U'\t' || c == U'\n' || c == U'\f' || c == U'\r';
}

template <typename Char>
constexpr Char ToLower(Char c)
{
    return c >= Char('A') && c <= Char('Z') ? static_cast<Char>(c - Char('A') + Char('a')) : c;
}

// Whether `text` starts with `lower`, a lower-case ASCII text, in any case.
template <typename Char>
constexpr bool StartsWithNoCase(std::basic_string_view<Char> text, std::string_view lower)
{
    if (text.size() < lower.size())
        return false;
    for (std::size_t i = 0; i < lower.size(); ++i) {
        if (ToLower(text[i]) != static_cast<Char>(lower[i]))
            return false;
    }
    return true;
}

template <typename Char>
constexpr bool EqualsNoCase(std::basic_string_view<Char> text, std::string_view lower)
{
    return text.size() == lower.size() && StartsWithNoCase(text, lower);
}

// Where `pattern` first stands in `text` at or after `from`, letters matched in either ASCII case
// and nothing else folded; npos when it is not there.
inline std::size_t FindNoCase(std::u16string_view text, std::u16string_view pattern,
                              std::size_t from = 0)
{
    if (from > text.size())
        return std::u16string_view::npos;
    const auto found =
        std::search(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(), pattern.begin(),
                    pattern.end(), [](char16_t a, char16_t b) { return ToLower(a) == ToLower(b); });
    if (found == text.end() && !pattern.empty())
        return std::u16string_view::npos;
    return static_cast<std::size_t>(found - text.begin());
}

// The value of a hex digit; -1 for any other character.
constexpr int HexValue(char32_t c)
{
    if (IsDigit(c))
        return static_cast<int>(c - U'0');
    if (c >= U'a' && c <= U'f')
        return static_cast<int>(c - U'a' + 10);
    if (c >= U'A' && c <= U'F')
        return static_cast<int>(c - U'A' + 10);
    return -1;
}

// `text` with each "%XX" escape as its byte, and '+' as a space when `plusAsSpace` (as forms write
// it); a '%' without two hex digits after it stays as it is.
inline std::string PercentDecode(std::string_view text, bool plusAsSpace = false)
{
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const int high = i + 2 < text.size() ? HexValue(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? HexValue(text[i + 2]) : -1;
        if (text[i] == '%' && high >= 0 && low >= 0) {
            bytes += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            bytes += plusAsSpace && text[i] == '+' ? ' ' : text[i];
        }
    }
    return bytes;
}

// `byte` as "%XX" with upper-case digits, as browsers write it.
template <typename String>
void AppendPercentEscape(String& out, unsigned char byte)
{
    constexpr char Digits[] = "0123456789ABCDEF";
    out += '%';
    out += static_cast<typename String::value_type>(Digits[byte >> 4]);
    out += static_cast<typename String::value_type>(Digits[byte & 0xF]);
}

} // namespace GetLinks::Ascii
