#include "TextHelpers.h"

#include "Unicode.h"

#include <algorithm>
#include <cwctype>

namespace GetLinks {

namespace {

// Upper-cases one code unit on its own, so positions in upper-cased text are positions in the
// text. Case follows the locale the process runs under, as the person reading the page expects.
char16_t UpperCase(char16_t unit)
{
    if (Unicode::IsSurrogate(unit))
        return unit;
    const auto mapped = static_cast<char32_t>(std::towupper(static_cast<std::wint_t>(unit)));
    return mapped <= 0xFFFF && !Unicode::IsSurrogate(mapped) ? static_cast<char16_t>(mapped) : unit;
}

} // namespace

std::size_t TextPos(std::u16string_view needle, std::u16string_view text)
{
    if (needle.empty() || needle.size() > text.size())
        return 0;
    // One pass left to right: std::find runs over the page to each candidate first unit (it is
    // unrolled, so it keeps pace with memory), and only candidates are compared in full.
    const char16_t* const begin = text.data();
    const char16_t* const end = begin + (text.size() - needle.size() + 1);
    for (const char16_t* at = begin;; ++at) {
        at = std::find(at, end, needle.front());
        if (at == end)
            return 0;
        if (std::equal(needle.begin() + 1, needle.end(), at + 1))
            return static_cast<std::size_t>(at - begin) + 1;
    }
}

std::u16string TextCopy(std::u16string_view text, std::ptrdiff_t start, std::ptrdiff_t count)
{
    if (count < 0)
        return {};
    const auto first = static_cast<std::size_t>(std::max<std::ptrdiff_t>(start, 1) - 1);
    if (first >= text.size())
        return {};
    return std::u16string(text.substr(first, static_cast<std::size_t>(count)));
}

std::u16string RemoveFirstNoCase(std::u16string_view text, std::u16string_view pattern)
{
    std::u16string result(text);
    if (text.empty() || pattern.empty() || pattern.size() > text.size())
        return result;
    // Patterns are a few characters; compare in place rather than upper-case copies of the text.
    std::u16string upperPattern(pattern);
    for (char16_t& unit : upperPattern)
        unit = UpperCase(unit);
    for (std::size_t at = 0; at + pattern.size() <= text.size(); ++at) {
        std::size_t matched = 0;
        while (matched < pattern.size() && UpperCase(text[at + matched]) == upperPattern[matched])
            ++matched;
        if (matched == pattern.size()) {
            result.erase(at, pattern.size());
            break;
        }
    }
    return result;
}

} // namespace GetLinks
