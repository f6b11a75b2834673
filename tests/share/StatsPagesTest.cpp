// The seller's page and JSON of a short link, the pages of a disabled one, and the
// Content-Security-Policy every page is sent with.

#include "StatsPages.h"
#include "ContentSecurityPolicy.h"
#include "Pages.h"

#include <boost/json/src.hpp>
#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace {

using namespace std::chrono;
using Share::ClicksOnDay;
using Share::LinkStats;

const sys_days Today = year(2027) / 1 / 2;

LinkStats Sample()
{
    LinkStats stats;
    stats.code = "Ab3dE7x";
    stats.shortUrl = "https://s.example.com/Ab3dE7x";
    stats.link = "https://item.taobao.com/item.htm?id=520144&spm=a1z10#sku";
    stats.created = sys_days(year(2026) / 11 / 20) + hours(8) + minutes(5) + seconds(9);
    stats.clicks = 1234567;
    stats.days = {{Today, 40},
                  {Today - days(1), 80},
                  {Today - days(29), 20},
                  {Today - days(30), 999},
                  {Today + days(1), 999}};
    return stats;
}

std::size_t Count(const std::string& text, const std::string& what)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

TEST(ShareStatsPages, TheLastThirtyDaysOldestFirstWithTheEmptyOnes)
{
    const std::vector<ClicksOnDay> last = Share::LastDays(
        {{Today, 4}, {Today - days(3), 2}, {Today, 1}, {Today - days(30), 7}}, Today);
    ASSERT_EQ(last.size(), 30U);
    EXPECT_EQ(last.front().day, Today - days(29));
    EXPECT_EQ(last.back(), (ClicksOnDay{Today, 5}));
    EXPECT_EQ(last[26], (ClicksOnDay{Today - days(3), 2}));
    std::uint64_t all = 0;
    for (const ClicksOnDay& day : last)
        all += day.clicks;
    EXPECT_EQ(all, 7U); // the day before the thirty is left out
}

TEST(ShareStatsPages, ThePageShowsTheLinkItsAgeItsClicksAndABarForEachDay)
{
    const std::string page = Share::StatsPage(Sample(), Today);
    EXPECT_NE(page.find("<html lang=\"zh-CN\">"), std::string::npos);
    EXPECT_NE(page.find("https://s.example.com/Ab3dE7x"), std::string::npos);
    EXPECT_NE(page.find("<a class=\"target\" href=\"https://item.taobao.com/item.htm?id=520144&amp;"
                        "spm=a1z10#sku\" rel=\"noreferrer\">"),
              std::string::npos);
    EXPECT_NE(page.find("创建于：2026-11-20 08:05（UTC）"), std::string::npos);
    EXPECT_NE(page.find(">1,234,567</span> 次"), std::string::npos);
    EXPECT_NE(page.find("共 140 次（2026-12-04 至 2027-01-02"), std::string::npos);
    EXPECT_EQ(page.find("此链接已被停用"), std::string::npos);
    EXPECT_EQ(Count(page, "<rect "), 30U);
    // The busiest day reaches the top (172 of the chart's units), half as many half as high,
    // a day without clicks is a sliver of another colour.
    EXPECT_NE(page.find("height=\"172.0\"><title>2027-01-01：80 次</title>"), std::string::npos);
    EXPECT_NE(page.find("height=\"86.0\"><title>2027-01-02：40 次</title>"), std::string::npos);
    EXPECT_NE(page.find("<rect class=\"zero\""), std::string::npos);
    EXPECT_NE(page.find("<title>2026-12-10：0 次</title>"), std::string::npos);
    EXPECT_EQ(page.find("<script"), std::string::npos);
}

TEST(ShareStatsPages, ADisabledLinksPageSaysSoAndOffersNoWayOn)
{
    LinkStats stats = Sample();
    stats.disabled = true;
    const std::string page = Share::StatsPage(stats, Today);
    EXPECT_NE(page.find("此链接已被停用"), std::string::npos);
    EXPECT_EQ(page.find("<a "), std::string::npos);
    EXPECT_NE(page.find("https://item.taobao.com/item.htm?id=520144&amp;spm=a1z10#sku"),
              std::string::npos);
}

TEST(ShareStatsPages, WhatTheStoreHoldsIsEscapedWhateverItIs)
{
    struct Row
    {
        const char* what;
        std::string link;
        const char* shown; // in the page, as text
        bool followable;
    };
    const Row rows[] = {
        {"markup", "https://a.taobao.com/\"><script>alert(1)</script>",
         "https://a.taobao.com/&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;", false},
        {"a script address", "javascript:alert(document.domain)",
         "javascript:alert(document.domain)", false},
        {"scheme-relative", "//evil.example/", "//evil.example/", false},
        {"bytes that are no UTF-8", "https://a.taobao.com/\xff\xfe",
         "https://a.taobao.com/\uFFFD\uFFFD", false},
        {"quotes in a web address", "https://a.taobao.com/'x", "https://a.taobao.com/&#39;x", true},
    };
    for (const Row& row : rows) {
        LinkStats stats = Sample();
        stats.link = row.link;
        const std::string page = Share::StatsPage(stats, Today);
        EXPECT_NE(page.find(row.shown), std::string::npos) << row.what;
        EXPECT_EQ(page.find("<script"), std::string::npos) << row.what;
        EXPECT_EQ(page.find("<a ") != std::string::npos, row.followable) << row.what;
    }
}

TEST(ShareStatsPages, TheJsonReadsBackAsTheStatsWhateverTheLinkHolds)
{
    LinkStats stats = Sample();
    // A quotation mark, a backslash, markup, controls, a stray byte, an overlong '/' and a
    // surrogate, among Chinese.
    stats.link = "https://a.taobao.com/\"\\</script>\x01\x7f\xff 淘宝\xc0\xaf\xed\xa0\x80";
    const std::string body = Share::StatsJson(stats, Today);
    EXPECT_EQ(body.find('<'), std::string::npos);
    const boost::json::value json = boost::json::parse(body);
    const boost::json::object& object = json.as_object();
    EXPECT_EQ(object.at("code").as_string(), "Ab3dE7x");
    EXPECT_EQ(object.at("link").as_string(), "https://a.taobao.com/\"\\</script>\x01\x7f\uFFFD 淘宝"
                                             "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD");
    EXPECT_EQ(object.at("created").as_string(), "2026-11-20T08:05:09Z");
    EXPECT_EQ(object.at("clicks").to_number<std::uint64_t>(), 1234567U);
    EXPECT_EQ(object.at("disabled").as_bool(), false);
    const boost::json::array& days = object.at("days").as_array();
    ASSERT_EQ(days.size(), 30U);
    EXPECT_EQ(days.front().at("day").as_string(), "2026-12-04");
    EXPECT_EQ(days.front().at("clicks").to_number<int>(), 20);
    EXPECT_EQ(days.back().at("day").as_string(), "2027-01-02");
    EXPECT_EQ(days.back().at("clicks").to_number<int>(), 40);

    stats.created.reset();
    stats.disabled = true;
    const boost::json::value unknown = boost::json::parse(Share::StatsJson(stats, Today));
    EXPECT_TRUE(unknown.at("created").is_null());
    EXPECT_TRUE(unknown.at("disabled").as_bool());
}

TEST(ShareStatsPages, TheDisabledPagesSaySoAndGiveNoShortLink)
{
    for (const std::string& page : {Share::DisabledLinkPage(), Share::DisabledLinkRefusalPage()}) {
        EXPECT_NE(page.find("此链接已被停用"), std::string::npos);
        EXPECT_EQ(page.find("shorturl"), std::string::npos);
    }
    EXPECT_NE(Share::DisabledLinkRefusalPage().find("data-reason=\"disabled\""), std::string::npos);
}

TEST(ShareContentSecurityPolicy, HashesAreSha256InBase64)
{
    EXPECT_EQ(Share::Sha256Source(""), "sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=");
    EXPECT_EQ(Share::Sha256Source("abc"), "sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=");
}

TEST(ShareContentSecurityPolicy, APageMayRunOnlyItsOwnStyleAndScript)
{
    struct Row
    {
        const char* what;
        std::string html;
        std::string policy;
    };
    const std::string closing = " frame-ancestors 'none'; base-uri 'none'; form-action 'none'";
    const Row rows[] = {
        {"nothing inline", "<p>hi</p>", "default-src 'none';" + closing},
        {"a style", "<style></style><p>",
         "default-src 'none'; style-src '" + Share::Sha256Source("") + "';" + closing},
        {"a style and two scripts", "<style>abc</style><script></script><script>abc</script>",
         "default-src 'none'; style-src '" + Share::Sha256Source("abc") + "'; script-src '" +
             Share::Sha256Source("") + "' '" + Share::Sha256Source("abc") + "';" + closing},
        {"a script never closed", "<script>abc", "default-src 'none';" + closing},
    };
    for (const Row& row : rows)
        EXPECT_EQ(Share::ContentSecurityPolicyFor(row.html), row.policy) << row.what;

    // The share page's own style and script are both named; the stats page has no script.
    const std::string share = Share::ContentSecurityPolicyFor(
        Share::ShortLinkPage("https://s.example.com/Ab3dE7x", "https://item.taobao.com/"));
    EXPECT_TRUE(std::regex_search(share, std::regex("style-src 'sha256-[A-Za-z0-9+/]{43}=';")))
        << share;
    EXPECT_TRUE(std::regex_search(share, std::regex("script-src 'sha256-[A-Za-z0-9+/]{43}=';")))
        << share;
    const std::string stats = Share::ContentSecurityPolicyFor(Share::StatsPage(Sample(), Today));
    EXPECT_EQ(stats.find("script-src"), std::string::npos);
    EXPECT_NE(stats.find("style-src 'sha256-"), std::string::npos);
}

} // namespace
