#include "PageDecoding.h"
#include "support/Text.h"

#include <gtest/gtest.h>

#include <string>

using namespace GetLinks;

namespace {

// 淘宝网 and 中文 in GBK and in UTF-8.
const std::string TaobaoGbk = "\xCC\xD4\xB1\xA6\xCD\xF8";
const std::string TaobaoUtf8 = "\xE6\xB7\x98\xE5\xAE\x9D\xE7\xBD\x91";
const std::string ChineseGbk = "\xD6\xD0\xCE\xC4";
const std::string ChineseUtf8 = "\xE4\xB8\xAD\xE6\x96\x87";
// 中文 in Big5, which reads as other characters when taken for GB18030.
const std::string ChineseBig5 = "\xA4\xA4\xA4\xE5";

std::string Padding(std::size_t size)
{
    return "<!-- " + std::string(size, 'x') + " -->";
}

} // namespace

TEST(DecodePage, PicksTheEncodingAsABrowserDoes)
{
    struct Case
    {
        const char* name;
        std::string body;
        std::string contentType;
        std::u16string expected;
    } cases[] = {
        {"GBK declared by http-equiv meta",
         "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gbk\">" + TaobaoGbk, "",
         u"<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gbk\">淘宝网"},
        {"gb2312 declared by meta charset", "<meta charset='gb2312'/>" + TaobaoGbk, "text/html",
         u"<meta charset='gb2312'/>淘宝网"},
        {"UTF-8 declared by the header", TaobaoUtf8, "text/html; charset=UTF-8", u"淘宝网"},
        {"quoted header charset", ChineseGbk, "text/html; charset=\"x-gbk\"", u"中文"},
        {"header wins over meta", "<meta charset=gbk>" + ChineseUtf8, "text/html;charset=utf-8",
         u"<meta charset=gbk>中文"},
        {"UTF-8 undeclared", "<title>" + TaobaoUtf8, "text/html", u"<title>淘宝网"},
        {"GBK undeclared", "<title>" + TaobaoGbk, "text/html", u"<title>淘宝网"},
        {"byte-order mark wins over the header", "\xEF\xBB\xBF" + TaobaoUtf8,
         "text/html; charset=gbk", u"淘宝网"},
        {"UTF-16LE byte-order mark", std::string("\xFF\xFE\x2D\x4E\x87\x65", 6), "", u"中文"},
        {"UTF-16BE byte-order mark", std::string("\xFE\xFF\x4E\x2D\x65\x87", 6), "", u"中文"},
        {"unknown header label is ignored", TaobaoGbk, "text/html; charset=klingon", u"淘宝网"},
        {"Latin-1 label reads as windows-1252", "\x80 caf\xE9", "text/html; charset=ISO-8859-1",
         u"€ café"},
        {"meta past the first 1024 bytes, still in the head, counts",
         Padding(1100) + "<meta charset=big5>" + ChineseBig5, "",
         u"<!-- " + std::u16string(1100, u'x') + u" --><meta charset=big5>中文"},
        {"meta behind a long inline script counts",
         "<html><head><script>var s = '<div>" + std::string(1100, 'x') +
             "';</script><meta charset=big5><title>" + ChineseBig5,
         "",
         u"<html><head><script>var s = '<div>" + std::u16string(1100, u'x') +
             u"';</script><meta charset=big5><title>中文"},
        {"meta crossing the 1024th byte counts",
         std::string(1010, ' ') + "<meta charset=big5>" + ChineseBig5, "",
         std::u16string(1010, u' ') + u"<meta charset=big5>中文"},
        {"late meta after the body has started is ignored",
         Padding(1100) + "<body><meta charset=gbk>" + ChineseUtf8, "",
         u"<!-- " + std::u16string(1100, u'x') + u" --><body><meta charset=gbk>中文"},
        {"late meta after the head has ended is ignored",
         Padding(1100) + "</head><meta charset=gbk>" + ChineseUtf8, "",
         u"<!-- " + std::u16string(1100, u'x') + u" --></head><meta charset=gbk>中文"},
        {"meta inside a late script is not a declaration",
         Padding(1100) + "<SCRIPT>s = '<meta charset=gbk>';</Script>" + ChineseUtf8, "",
         u"<!-- " + std::u16string(1100, u'x') +
             u" --><SCRIPT>s = '<meta charset=gbk>';</Script>中文"},
        {"meta cut off by the end of the page is ignored", ChineseUtf8 + "<meta charset='gbk'", "",
         u"中文<meta charset='gbk'"},
        {"meta inside a comment is ignored", "<!-- <meta charset=gbk> -->" + ChineseUtf8, "",
         u"<!-- <meta charset=gbk> -->中文"},
        {"content charset without http-equiv is ignored",
         "<meta content=\"text/html; charset=gbk\">" + ChineseUtf8, "",
         u"<meta content=\"text/html; charset=gbk\">中文"},
        {"meta saying UTF-16 means UTF-8", "<meta charset=utf-16>" + ChineseUtf8, "",
         u"<meta charset=utf-16>中文"},
        {"invalid byte in declared UTF-8 keeps what follows",
         "a\xFF"
         "b",
         "text/html; charset=utf-8", u"a\uFFFDb"},
        {"GBK cut off mid-character", std::string("x").append(ChineseGbk, 0, 3),
         "text/html; charset=gbk", u"x中\uFFFD"},
        {"undeclared UTF-8 cut off mid-character stays UTF-8", ChineseUtf8.substr(0, 5), "",
         u"中\uFFFD"},
        {"GBK page keeps its euro sign",
         "<title>\xC5\xB7\xD4\xAA\xBC\xDB \x80"
         "25</title>",
         "text/html; charset=gbk", u"<title>欧元价 €25</title>"},
        {"undeclared GBK page keeps its euro sign",
         "<title>\xC5\xB7\xD4\xAA \x80"
         "25",
         "", u"<title>欧元 €25"},
        {"Big5 page reads the fullwidth tilde", "\xA1\xE3", "text/html; charset=big5", u"～"},
        {"header label for an encoding that hides markup gives one U+FFFD", "<title>abc</title>",
         "text/html; charset=iso-2022-kr", u"\uFFFD"},
        {"meta label for an encoding that hides markup gives one U+FFFD",
         "<meta charset=hz-gb-2312><title>abc</title>", "", u"\uFFFD"},
        {"x-user-defined in the header", "a\x80", "text/html; charset=x-user-defined", u"a\uF780"},
        {"x-user-defined in a meta reads as windows-1252", "<meta charset=x-user-defined>\x80", "",
         u"<meta charset=x-user-defined>€"},
        {"Shift_JIS declared by meta", "<meta charset=sjis>\x82\xA0", "", u"<meta charset=sjis>あ"},
        {"UTF-8 byte-order mark then a broken sequence",
         "\xEF\xBB\xBF\xE4\xB8"
         "A",
         "", u"\uFFFDA"},
        {"NUL bytes kept", std::string("a\0b", 3), "", std::u16string(u"a\0b", 3)},
        {"empty body", "", "text/html; charset=gbk", u""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Utf8(DecodePage(c.body, c.contentType)), Utf8(c.expected)) << c.name;
}
