/*
 * Pins down the text helpers at their edges: searching and copying with positions that count from
 * one, removing a pattern without regard to ASCII case, and encoding a value for a query. Each
 * test feeds literal text to one helper and compares the result with a literal. The removal test
 * alone is repeated under several locales, because its result must not depend on the locale's case
 * rules.
 */
#include "TextHelpers.h"
#include "GetLinks.h"
#include "support/Locale.h"
#include "support/Text.h"

#include <gtest/gtest.h>

using namespace GetLinks;

TEST(TextPos, CountsFromOneAndGivesZeroWhenAbsent)
{
    EXPECT_EQ(TextPos(u"<title>", u"<title>x"), 1u);
    EXPECT_EQ(TextPos(u"b", u"abcb"), 2u);
    // Positions count UTF-16 units, not bytes: the two characters before the match take one unit
    // each, so it starts at 3.
    EXPECT_EQ(TextPos(u"首页", u"淘宝首页"), 3u);
    EXPECT_EQ(TextPos(u"<title>", u"<TITLE>x"), 0u) << "letter case matters";
    // An empty pattern counts as absent, unlike with the standard find, which would match it at
    // the start.
    EXPECT_EQ(TextPos(u"", u"abc"), 0u);
    EXPECT_EQ(TextPos(u"a", u""), 0u);
    EXPECT_EQ(TextPos(u"abcd", u"abc"), 0u);
}

// Out-of-range arguments shorten the result instead of failing. A start below one moves to one
// without using up the count: -5 with count 2 still gives "ab". With PTRDIFF_MAX as count, start
// plus count would overflow, so the end cannot be found by simply adding them.
TEST(TextCopy, ClampsStartAndCount)
{
    struct Case
    {
        const char* name;
        std::ptrdiff_t start;
        std::ptrdiff_t count;
        std::u16string expected;
    } cases[] = {
        {"from the start", 1, 3, u"abc"},
        {"in the middle", 2, 2, u"bc"},
        {"start below one counts as one", -5, 2, u"ab"},
        {"start zero counts as one", 0, 2, u"ab"},
        {"count past the end stops there", 4, 100, u"de"},
        {"start just past the end", 6, 1, u""},
        {"start far past the end", 1000, 1, u""},
        {"negative count", 1, -1, u""},
        {"zero count", 1, 0, u""},
        {"huge count", 1, PTRDIFF_MAX, u"abcde"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TextCopy(u"abcde", c.start, c.count), c.expected) << c.name;
}

using RemoveFirstNoCaseUnder = UnderLocale;

// Only the ASCII letters fold. U+0130, U+0131 and U+017F are case relatives of i and s in Unicode
// or in some locales, and must not match them.
TEST_P(RemoveFirstNoCaseUnder, TakesOutOnlyTheFirstOccurrenceWhateverItsAsciiCase)
{
    struct Case
    {
        const char* name;
        std::u16string text;
        std::u16string pattern;
        std::u16string expected;
    } cases[] = {
        {"exact", u"<title>淘宝", u"<title>", u"淘宝"},
        {"other case", u"<TiTle>淘宝", u"<title>", u"淘宝"},
        {"upper-case i", u"<TITLE>淘宝", u"<title>", u"淘宝"},
        {"dotted capital I is not i", u"<T\u0130TLE>淘宝", u"<title>", u"<T\u0130TLE>淘宝"},
        {"dotless i is not i", u"<t\u0131tle>淘宝", u"<title>", u"<t\u0131tle>淘宝"},
        {"long s is not s", u"\u017Fhop", u"s", u"\u017Fhop"},
        {"only the first", u"首页-a首页-b", u"首页-", u"a首页-b"},
        {"in the middle", u"店铺首页-旗舰店", u"首页-", u"店铺旗舰店"},
        {"absent", u"淘宝", u"首页-", u"淘宝"},
        {"empty text", u"", u"x", u""},
        {"empty pattern", u"abc", u"", u"abc"},
        {"pattern longer than text", u"ab", u"abc", u"ab"},
        {"surrogates left alone", u"😀X😀", u"x", u"😀😀"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Utf8(RemoveFirstNoCase(c.text, c.pattern)), Utf8(c.expected)) << c.name;
}

// Runs the test above once for each entry of CaseLocales; a TEST_P has no runs without this.
INSTANTIATE_TEST_SUITE_P(CaseLocales, RemoveFirstNoCaseUnder, testing::ValuesIn(CaseLocales),
                         LocaleTestName);

TEST(EncodeQueryValue, WritesAsciiByTheTableAndEverythingElseAsUtf8Escapes)
{
    struct Case
    {
        const char* name;
        // The value holding a NUL is built with an explicit length, as a plain literal would end
        // at the NUL. A surrogate pair becomes one four-byte sequence, while a lone half becomes
        // U+FFFD, written %EF%BF%BD, and the letter after it is kept.
        std::u16string value;
        // With true a space is written as +, so a real plus has to become %2B to stay distinct
        // from it.
        bool spaceAsPlus;
        std::u16string expected;
    } cases[] = {
        {"unreserved as themselves", u"AZaz09-._", true, u"AZaz09-._"},
        {"space as plus", u"a b", true, u"a+b"},
        {"space as %20", u"a b", false, u"a%20b"},
        {"percent", u"%", true, u"%25"},
        {"tilde is escaped", u"~", true, u"%7E"},
        {"plus is escaped", u"+", true, u"%2B"},
        {"address", u"http://item.taobao.com/item.htm?id=1&x=y", true,
         u"http%3A%2F%2Fitem.taobao.com%2Fitem.htm%3Fid%3D1%26x%3Dy"},
        {"control character and NUL", std::u16string(u"\t\0", 2), true, u"%09%00"},
        {"two-byte character", u"é", true, u"%C3%A9"},
        {"three-byte character", u"中", true, u"%E4%B8%AD"},
        {"surrogate pair as one character", u"😀", true, u"%F0%9F%98%80"},
        {"lone high surrogate", std::u16string(1, char16_t(0xD83D)), true, u"%EF%BF%BD"},
        {"lone low surrogate then letter", std::u16string({char16_t(0xDE00), u'a'}), true,
         u"%EF%BF%BDa"},
        {"empty", u"", true, u""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Utf8(EncodeQueryValue(c.value, c.spaceAsPlus)), Utf8(c.expected)) << c.name;
}
