#include "PageReaders.h"
#include "CharacterReferences.h"
#include "support/Locale.h"
#include "support/Text.h"

#include <gtest/gtest.h>

using namespace GetLinks;

struct ReaderCase
{
    const char* name;
    std::u16string page;
    std::u16string expected;
};

using TitleFromPageUnder = UnderLocale;
using ShortUrlFromPageUnder = UnderLocale;

TEST_P(TitleFromPageUnder, ReadsTheFirstTitleElementInAnyLetterCase)
{
    const ReaderCase cases[] = {
        {"plain", u"<html><head><title>测试店铺</title></head>", u"测试店铺"},
        {"no title tag", u"<html><head></head><body>x</body>", u""},
        {"upper-case tags", u"<TITLE>测试店铺</TITLE>", u"测试店铺"},
        {"mixed-case tags", u"<Title>测试店铺</tiTLE>", u"测试店铺"},
        {"dotted capital I is not i", u"<T\u0130TLE>测试店铺</T\u0130TLE>", u""},
        {"dotless i is not i", u"<t\u0131tle>测试店铺</t\u0131tle>", u""},
        {"attributes", u"<title lang=\"zh-CN\">测试店铺</title>", u"测试店铺"},
        {"space before the end of the tag", u"<Title >测试店铺</Title >", u"测试店铺"},
        {"line break and single quotes", u"<title\ndata-x='1'>测试店铺</title>", u"测试店铺"},
        {"'>' inside a quoted attribute", u"<title data-x=\"a>b\">测试店铺</title>", u"测试店铺"},
        {"longer tag name is another element", u"<titlebar>假</titlebar><title>真</title>", u"真"},
        {"longer closing name does not close", u"<title>a</titles>b</title>", u"a</titles>b"},
        {"start tag never closed", u"<title lang=\"zh\">测试店铺</title", u""},
        {"no closing tag", u"<title>测试店铺", u""},
        {"an upper-case tag in the text", u"<title>a<TITLE>b</title>", u"a<TITLE>b"},
        {"home-page prefix goes", u"<title>首页-测试店铺</title>", u"测试店铺"},
        {"only the first home-page prefix goes", u"<title>首页-测试首页-店铺</title>",
         u"测试首页-店铺"},
        {"home-page marker goes wherever it stands", u"<title>测试店铺 首页-淘宝网</title>",
         u"测试店铺 淘宝网"},
        {"first occurrence wins, even in a script",
         u"<script>var t='<title>假</title>';</script><title>真</title>", u"假"},
        {"title on a line of its own", u"<title>\n   小满家 连衣裙\n</title>", u"小满家 连衣裙"},
        {"runs of whitespace made one space", u"<title>小满家\t\r\n \f连衣裙</title>",
         u"小满家 连衣裙"},
        {"line breaks by reference cannot start a line of their own",
         u"<title>店&#10;&#10;http://evil.example/</title>", u"店 http://evil.example/"},
        {"controls and bidi overrides taken out",
         u"<title>店\u0001铺\u0085&#x202E;&#x7F;&#x200E;&#x2066;&#x61C;\u009F</title>", u"店铺"},
        {"a NUL by reference is not a NUL", u"<title>a&#0;b</title>", u"a\uFFFDb"},
        {"line and paragraph separators are spaces", u"<title>上&#x2028;&#x2029;下</title>",
         u"上 下"},
        {"noncharacters taken out", u"<title>a&#xFDD0;b&#xFFFE;c&#x1FFFF;d</title>", u"abcd"},
        {"a lone surrogate taken out, a pair kept",
         u"<title>x\xD800"
         u"y\xDC00"
         u"z\xD83D\xDE00</title>",
         u"xyz\xD83D\xDE00"},
        {"full-width and no-break spaces stay", u"<title>　小满家　&nbsp;连衣裙 </title>",
         u"　小满家　\u00A0连衣裙"},
        {"only whitespace is empty", u"<title> \n\t</title>", u""},
        {"empty title", u"<title></title>", u""},
        {"character references decoded", u"<title>A &amp; B &#20013;&#x6587; &lt;3&gt;</title>",
         u"A & B 中文 <3>"},
        {"references decoded last, after the prefix went", u"<title>&#39318;&#39029;-店</title>",
         u"首页-店"},
    };
    for (const ReaderCase& c : cases)
        EXPECT_EQ(Utf8(ReadTitle(c.page)), Utf8(c.expected)) << c.name;
}

TEST_P(ShortUrlFromPageUnder, TakesTheShortLinkElementsValue)
{
    const ReaderCase cases[] = {
        {"plain",
         u"<form><input type=\"text\" name=\"shorturl\" value=\"http://t.cn/zYkR2Qa\"/></form>",
         u"http://t.cn/zYkR2Qa"},
        {"other elements before it",
         u"<input name=\"longurl\" value=\"http://item.taobao.com/\"/>\n"
         u"<input name=\"shorturl\" value=\"http://t.cn/abc\"/>",
         u"http://t.cn/abc"},
        {"no name marker", u"<input name=\"longurl\" value=\"http://t.cn/abc\"/>", u""},
        {"space before the end", u"<input name=\"shorturl\" value=\"http://t.cn/abc\" />", u""},
        {"end marker before value", u"<input name=\"shorturl\"/><p value=\"x\">", u""},
        {"no end marker", u"<input name=\"shorturl\" value=\"http://t.cn/abc\">", u""},
        {"no value", u"<input name=\"shorturl\"/>", u""},
        {"value only before the name", u"<input value=\"http://t.cn/a\" name=\"shorturl\"/>", u""},
        {"upper-case value marker is not the marker",
         u"<input name=\"shorturl\" VALUE=\"http://t.cn/abc\"/>", u""},
        {"value in a later element", u"<input name=\"shorturl\">\n<input value=\"http://t.cn/z\"/>",
         u"http://t.cn/z"},
        {"first space inside the value goes",
         u"<input name=\"shorturl\" value=\" http://t.cn/a\"/>", u"http://t.cn/a"},
        {"ampersand reference decoded",
         u"<input name=\"shorturl\" value=\"http://t.cn/a?x=1&amp;y=2\"/>",
         u"http://t.cn/a?x=1&y=2"},
        {"a name without ';' in a query stays",
         u"<input name=\"shorturl\" value=\"http://t.cn/a?x=1&copy=2\"/>",
         u"http://t.cn/a?x=1&copy=2"},
        {"https in upper case", u"<input name=\"shorturl\" value=\"HTTPS://t.cn/a\"/>",
         u"HTTPS://t.cn/a"},
        {"javascript", u"<input name=\"shorturl\" value=\"javascript:alert(1)\"/>", u""},
        {"a second line by reference",
         u"<input name=\"shorturl\" value=\"javascript:alert(1)&#10;http://evil.example/\"/>", u""},
        {"a link then a second line",
         u"<input name=\"shorturl\" value=\"http://t.cn/a&#13;&#10;http://evil.example/\"/>", u""},
        {"data", u"<input name=\"shorturl\" value=\"data:text/html,x\"/>", u""},
        {"relative", u"<input name=\"shorturl\" value=\"/abc\"/>", u""},
        {"no host", u"<input name=\"shorturl\" value=\"http://\"/>", u""},
        {"a space left after the first goes",
         u"<input name=\"shorturl\" value=\"http://t.cn/a b c\"/>", u""},
        {"a bidi override", u"<input name=\"shorturl\" value=\"http://t.cn/&#x202E;a\"/>", u""},
        {"an ideographic space", u"<input name=\"shorturl\" value=\"http://t.cn/a　\"/>", u""},
    };
    for (const ReaderCase& c : cases)
        EXPECT_EQ(Utf8(ReadShortUrl(c.page)), Utf8(c.expected)) << c.name;
}

INSTANTIATE_TEST_SUITE_P(CaseLocales, TitleFromPageUnder, testing::ValuesIn(CaseLocales),
                         LocaleTestName);
INSTANTIATE_TEST_SUITE_P(CaseLocales, ShortUrlFromPageUnder, testing::ValuesIn(CaseLocales),
                         LocaleTestName);

TEST(DecodeCharacterReferences, DecodesAsBrowsersDoInText)
{
    const ReaderCase cases[] = {
        {"named with semicolon", u"&lt;&gt;&quot;&apos;&nbsp;", u"<>\"'\u00A0"},
        {"decimal and hex", u"&#20013;&#X6587;&#x1F600;", u"中文😀"},
        {"numeric without semicolon", u"&#65B", u"AB"},
        {"legacy name without semicolon", u"&copy 2014", u"© 2014"},
        {"longest legacy name that fits", u"&notit;", u"¬it;"},
        {"name needing its semicolon stays", u"&hellip x", u"&hellip x"},
        {"unknown name stays", u"&bogus; & &;", u"&bogus; & &;"},
        {"two code points", u"&NotEqualTilde;", u"\u2242\u0338"},
        {"null, surrogate and out of range give U+FFFD", u"&#0;&#xD800;&#x110000;&#99999999999;",
         u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"C1 numbers read as windows-1252", u"&#128;&#x99;", u"€™"},
        {"no digits", u"&#;&#x;", u"&#;&#x;"},
        {"not decoded twice", u"&amp;lt;", u"&lt;"},
        {"ampersand at the end", u"a&", u"a&"},
    };
    for (const ReaderCase& c : cases)
        EXPECT_EQ(Utf8(DecodeCharacterReferences(c.page, false)), Utf8(c.expected)) << c.name;
}
