#include "TextHelpers.h"

#include "Ascii.h"

#include <algorithm>

namespace GetLinks {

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
    if (pattern.empty())
        return result;
    // ASCII case only: the patterns are markup and markers, which no locale's rules (a Turkish
    // dotted I, say) should make or break.
    const auto found =
        std::search(text.begin(), text.end(), pattern.begin(), pattern.end(),
                    [](char16_t a, char16_t b) { return Ascii::ToLower(a) == Ascii::ToLower(b); });
    if (found != text.end())
        result.erase(static_cast<std::size_t>(found - text.begin()), pattern.size());
    return result;
}

} // namespace GetLinks
