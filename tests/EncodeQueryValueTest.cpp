#include "GetLinks.h"
#include "support/Text.h"

#include <gtest/gtest.h>

using GetLinks::EncodeQueryValue;

TEST(EncodeQueryValue, WritesAsciiByTheTableAndEverythingElseAsUtf8Escapes)
{
    struct Case
    {
        const char* name;
        std::u16string value;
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
