// The title reader on any text: never longer than the page, empty without "<title" and a
// "</title" after it in any letter case, always one clean line, and for a page without
// references whose first "<title" and "</title" close at once with '>', the text between them
// less its first "首页-", less what cleaning takes out and with its whitespace laid out anew.

#include "FuzzInput.h"
#include "PageReaders.h"

#include <algorithm>

namespace {

bool IsAsciiWhitespace(char16_t unit)
{
    return unit == u' ' || unit == u'\t' || unit == u'\n' || unit == u'\f' || unit == u'\r';
}

// What may never stand in the seller's text, read unit by unit (pairs of surrogates are checked
// apart).
bool IsUnwantedUnit(char16_t unit)
{
    return (unit < 0x20 && !IsAsciiWhitespace(unit)) || (unit >= 0x7F && unit <= 0x9F) ||
           unit == 0x061C || unit == 0x200E || unit == 0x200F ||
           (unit >= 0x202A && unit <= 0x202E) || (unit >= 0x2066 && unit <= 0x2069) ||
           (unit >= 0xFDD0 && unit <= 0xFDEF) || unit == 0xFFFE || unit == 0xFFFF;
}

// The text without whitespace, line separators and unwanted units: what cleaning must keep, in
// its order. Surrogates stay, pairs and lone ones alike; the caller compares only texts without
// them.
std::u16string Kept(std::u16string_view text)
{
    std::u16string kept;
    for (const char16_t unit : text) {
        if (!IsAsciiWhitespace(unit) && unit != 0x2028 && unit != 0x2029 && !IsUnwantedUnit(unit))
            kept += unit;
    }
    return kept;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput input(data, size);
    const std::u16string page = input.RestUnits();
    const std::u16string title = GetLinks::ReadTitle(page);

    FUZZ_CHECK(title.size() <= page.size());
    FUZZ_CHECK(title.empty() || (title.front() != u' ' && title.back() != u' '));
    for (std::size_t i = 0; i < title.size(); ++i) {
        FUZZ_CHECK(!IsUnwantedUnit(title[i]) && !(IsAsciiWhitespace(title[i]) && title[i] != u' '));
        FUZZ_CHECK(title[i] != 0x2028 && title[i] != 0x2029);
        FUZZ_CHECK(!(title[i] == u' ' && i + 1 < title.size() && title[i + 1] == u' '));
        if (title[i] >= 0xD800 && title[i] <= 0xDBFF)
            FUZZ_CHECK(i + 1 < title.size() && title[i + 1] >= 0xDC00 && title[i + 1] <= 0xDFFF);
    }
    std::u16string lower = page;
    for (char16_t& unit : lower) {
        if (unit >= u'A' && unit <= u'Z')
            unit += u'a' - u'A';
    }
    const auto open = lower.find(u"<title");
    const auto close = open == std::u16string::npos ? open : lower.find(u"</title", open);
    if (close == std::u16string::npos) {
        FUZZ_CHECK(title.empty());
        return 0;
    }
    if (lower[open + 6] == u'>' && lower.compare(close, 8, u"</title>") == 0 &&
        page.find(u'&') == std::u16string::npos) {
        std::u16string expected = page.substr(open + 7, close - open - 7);
        if (const auto home = expected.find(u"首页-"); home != std::u16string::npos)
            expected.erase(home, 3);
        const bool surrogates = std::any_of(expected.begin(), expected.end(), [](char16_t unit) {
            return unit >= 0xD800 && unit <= 0xDFFF;
        });
        if (!surrogates)
            FUZZ_CHECK(Kept(title) == Kept(expected));
    }
    return 0;
}
