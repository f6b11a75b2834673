#include "Ascii.h"
#include "support/Locale.h"

#include <gtest/gtest.h>

#include <string>

using GetLinks::Ascii::FindNoCase;

using FindNoCaseUnder = UnderLocale;

TEST_P(FindNoCaseUnder, FindsTheFirstOccurrenceWhateverItsAsciiCaseAndNoOtherLetters)
{
    constexpr auto none = std::u16string_view::npos;
    struct Case
    {
        const char* name;
        std::u16string text;
        std::u16string pattern;
        std::size_t from;
        std::size_t expected;
    } cases[] = {
        {"exact", u"<title>淘宝", u"<title>", 0, 0},
        {"other case", u"<TiTle>淘宝", u"<title>", 0, 0},
        {"upper-case pattern", u"<title>淘宝", u"<TITLE>", 0, 0},
        {"upper-case i", u"<TITLE>淘宝", u"<title>", 0, 0},
        {"dotted capital I is not i", u"<T\u0130TLE>淘宝", u"<title>", 0, none},
        {"dotless i is not i", u"<t\u0131tle>淘宝", u"<title>", 0, none},
        {"long s is not s", u"\u017Fhop", u"s", 0, none},
        {"only the first", u"首页-a首页-b", u"首页-", 0, 0},
        {"in the middle", u"店铺首页-旗舰店", u"首页-", 0, 2},
        {"from a later place", u"首页-a首页-b", u"首页-", 1, 4},
        {"from the place itself", u"ab<B>", u"<b>", 2, 2},
        {"from past the last", u"ab<B>", u"<b>", 3, none},
        {"from past the end", u"ab", u"", 3, none},
        {"absent", u"淘宝", u"首页-", 0, none},
        {"empty text", u"", u"x", 0, none},
        {"empty pattern", u"abc", u"", 0, 0},
        {"empty pattern from the end", u"abc", u"", 3, 3},
        {"pattern longer than text", u"ab", u"abc", 0, none},
        {"surrogates left alone", u"😀X😀", u"x", 0, 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FindNoCase(c.text, c.pattern, c.from), c.expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(CaseLocales, FindNoCaseUnder, testing::ValuesIn(CaseLocales),
                         LocaleTestName);
