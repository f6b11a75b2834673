// What sellers paste: share texts from the marketplace's apps as they come, links typed by
// hand, and the pages the marketplace shows a client without a session.

#include "GetLinks.h"
#include "LoginWalls.h"
#include "support/Text.h"

#include <gtest/gtest.h>

#include <string>

using namespace GetLinks;

TEST(PastedText, TheLinkAndTitleOfEachShareTextShape)
{
    struct Case
    {
        const char* name;
        std::u16string pasted;
        std::u16string link;
        std::u16string title;
    } cases[] = {
        {"Taobao's share text and its second line",
         u"【淘宝】https://m.tb.cn/h.UvpmkC1?tk=sGbodnsOSIy CZ3457 「免插卡 随身wifi 便携式」\n"
         u"点击链接直接打开 或者 淘宝搜索直接打开",
         u"https://m.tb.cn/h.UvpmkC1?tk=sGbodnsOSIy", u"免插卡 随身wifi 便携式"},
        {"words before the link",
         u"【淘宝】7天无理由退货 https://e.tb.cn/h.6lX75eaYhouzvGc?tk=xxx CZ007 "
         u"「小满家 春季新款棉麻连衣裙」",
         u"https://e.tb.cn/h.6lX75eaYhouzvGc?tk=xxx", u"小满家 春季新款棉麻连衣裙"},
        {"the older form, with emoji",
         u"【2018夏季新款女装薄款白色打底背心】http://m.tb.cn/h.3XYA5IW "
         u"点击链接，再选择浏览器咑閞；或復·制这段描述€g1IVbaMXxxK€后到👉淘♂寳♀👈",
         u"http://m.tb.cn/h.3XYA5IW", u"2018夏季新款女装薄款白色打底背心"},
        {"Xianyu", u"【闲鱼】https://m.tb.cn/h.abc123?tk=xyz HU006 「九成新 单反相机」",
         u"https://m.tb.cn/h.abc123?tk=xyz", u"九成新 单反相机"},
        {"the title on one line, the link on the next",
         u"【小满家 春季新款连衣裙】\r\nhttps://m.tb.cn/h.next\r\n", u"https://m.tb.cn/h.next",
         u"小满家 春季新款连衣裙"},
        {"a shop's share", u"89¥ CZ028 Z9YdVgTDJ2C¥ https://m.tb.cn/h.6o7DjAm AM女装基地",
         u"https://m.tb.cn/h.6o7DjAm", u""},
        {"two links after words", u"看看 https://m.tb.cn/h.first 还有 https://m.tb.cn/h.second",
         u"https://m.tb.cn/h.first", u""},
        {"no link: the first line as it stands", u"「九成新 单反相机」 店里见\n第二行",
         u"「九成新 单反相机」 店里见", u""},
        {"a link inside 【】", u"【https://m.tb.cn/h.inside】", u"https://m.tb.cn/h.inside", u""},
        {"full-width spaces around the link", u"【淘宝】　https://m.tb.cn/h.wide　「全角 空格」",
         u"https://m.tb.cn/h.wide", u"全角 空格"},
        {"an address ending at 」", u"打开「https://m.tb.cn/h.end」查看 【小满家连衣裙】",
         u"https://m.tb.cn/h.end", u"小满家连衣裙"},
        {"emoji straight after the link", u"👉https://m.tb.cn/h.emoji👈 【天猫】",
         u"https://m.tb.cn/h.emoji", u""},
        {"a password form ￥…￥ and Chinese punctuation",
         u"￥AbCd1234￥https://m.tb.cn/h.code，复制打开【手机淘宝】", u"https://m.tb.cn/h.code",
         u""},
        {"the title in 【】 after the marketplace's tag",
         u"【天猫】【旗舰店 新款】https://m.tb.cn/h.t", u"https://m.tb.cn/h.t", u"旗舰店 新款"},
        {"a link as typed stays whole, spaces in its query included",
         u"  https://s.taobao.com/search?q=连衣裙 新款 ",
         u"  https://s.taobao.com/search?q=连衣裙 新款 ", u""},
        {"a link as typed, brackets in its query", u"https://s.taobao.com/search?q=【新款】",
         u"https://s.taobao.com/search?q=【新款】", u""},
        {"upper-case scheme after words", u"打开 HTTPS://M.TB.CN/h.Up 看看",
         u"HTTPS://M.TB.CN/h.Up", u""},
        {"a link typed without a scheme is left as it is", u"item.taobao.com/item.htm?id=520144",
         u"item.taobao.com/item.htm?id=520144", u""},
    };
    for (const Case& c : cases) {
        const PastedLink found = FindPastedLink(c.pasted);
        EXPECT_EQ(Utf8(found.link), Utf8(c.link)) << c.name;
        EXPECT_EQ(Utf8(found.shareTitle), Utf8(c.title)) << c.name;
    }
}

TEST(PastedText, WhatReadsAsAnAddressWithoutItsScheme)
{
    const std::pair<std::u16string, bool> cases[] = {
        {u"item.taobao.com/item.htm?id=520144", true},
        {u"taobao.com", true},
        {u"  shop123.taobao.com  ", true},
        {u"m.tb.cn?tk=1", true},
        {u"127.0.0.1/item", true},
        {u"taobao.com:8080/item", true},
        {u"淘宝.com/店铺", true},
        {u"ftp://taobao.com/item", false},
        {u"http//taobao.com", false},
        {u"1.5", false},
        {u"小满家连衣裙", false},
        {u"a.b c", false},
        {u"-shop.taobao.com", false},
        {u"taobao..com", false},
        {u"taobao.com.", false},
        {u"", false},
    };
    for (const auto& [text, reads] : cases)
        EXPECT_EQ(ReadsAsAddressWithoutScheme(text), reads) << Utf8(text);
}

TEST(LoginWalls, EachRowAndItsNearMisses)
{
    const std::pair<const char*, bool> cases[] = {
        {"https://login.taobao.com/member/login.jhtml?redirectURL=https%3A%2F%2Fitem.taobao.com",
         true},
        {"https://login.m.taobao.com/login.htm", true},
        {"https://login.tmall.com/", true},
        {"https://item.taobao.com/_____tmd_____/punish?x5secdata=x", true},
        {"https://detail.tmall.com/_____tmd_____/verify", true},
        {"https://taobao.com/_____tmd_____/x", true},
        {"http://login.taobao.com:8080/member/login.jhtml", true},
        {"https://item.taobao.com/item.htm?id=1", false},
        {"https://login.taobao.com.evil.example/", false},
        {"https://evil.example/_____tmd_____/punish", false},
        {"https://nottaobao.com/_____tmd_____/punish", false},
        {"https://item.taobao.com/item.htm?next=/_____tmd_____/", false},
        {"https://item.taobao.com/login.taobao.com", false},
    };
    for (const auto& [url, wall] : cases)
        EXPECT_EQ(IsLoginWall(url), wall) << url;
    // Every row of the table is a wall at its own host.
    for (const LoginWall& wall : LoginWalls)
        EXPECT_TRUE(IsLoginWall("https://" + std::string(wall.host) + std::string(wall.pathPrefix)))
            << wall.host;
}
