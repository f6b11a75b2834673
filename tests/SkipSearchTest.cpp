#include "SkipSearch.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

using GetLinks::SkipSearch;

namespace {

constexpr std::u16string_view Marker = u"name=\"shorturl\"";
constexpr auto NotFound = std::u16string_view::npos;

} // namespace

TEST(SkipSearch, FindsWhatTheViewsOwnFindFinds)
{
    struct Case
    {
        const char* name;
        std::u16string text;
    };
    // U+4E22, U+4E65 and U+516C share their low bytes with '"', 'e' and 'l' of the marker, and
    // must not be taken for them.
    const Case cases[] = {
        {"empty", u""},
        {"shorter than the marker", u"name=\"short"},
        {"the marker alone", u"name=\"shorturl\""},
        {"at the start", u"name=\"shorturl\" value=\"x\"/>"},
        {"at the very end", u"<input type=\"text\" name=\"shorturl\""},
        {"absent", u"<input type=\"text\" name=\"shortur\" value=\"x\"/>"},
        {"a near miss just before", u"name=\"shorturlname=\"shorturl\""},
        {"its last unit repeated", u"llllllllllllllllname=\"shorturl\""},
        {"overlapping starts", u"namname=\"name=\"shorturl\""},
        {"another case is another marker", u"NAME=\"SHORTURL\" name=\"shortUrl\""},
        {"Chinese that shares low bytes", u"丢乥公丢乥公丢乥公name=\"shorturl\"丢乥公"},
        {"Chinese in the marker's place", u"name=\"shortur公name=丢shorturl\"name=\"shorturl\""},
        {"twice", u"..name=\"shorturl\"..name=\"shorturl\".."},
    };
    const SkipSearch search(Marker);
    for (const Case& c : cases) {
        const std::u16string_view text = c.text;
        for (std::size_t from = 0; from <= text.size() + 1; ++from)
            EXPECT_EQ(search.Find(text, from), text.find(Marker, from))
                << c.name << " from " << from;
    }
}

TEST(SkipSearch, AgreesWithFindOnPagesMadeOfTheMarkersUnits)
{
    // Pages drawn from the marker's own units and units that share their low bytes, where the
    // table's shifts matter most; the draw is seeded, so a failure repeats.
    const std::u16string units = u"name=\"shorturl\"丢乥公浳瑲";
    std::mt19937 random(20140320);
    std::uniform_int_distribution<std::size_t> pick(0, units.size() - 1);
    std::uniform_int_distribution<std::size_t> length(0, 64);
    std::size_t found = 0;
    for (int page = 0; page < 20000; ++page) {
        std::u16string text;
        const std::size_t size = length(random);
        for (std::size_t i = 0; i < size; ++i)
            text += units[pick(random)];
        if (page % 4 == 0 && size > Marker.size()) // plant the marker in a quarter of them
            text.replace(pick(random) % (size - Marker.size()), Marker.size(), Marker);
        const std::size_t expected = std::u16string_view(text).find(Marker);
        found += expected != NotFound;
        ASSERT_EQ(SkipSearch(Marker).Find(text), expected) << page;
    }
    EXPECT_GT(found, 1000u) << "too few pages held the marker to show anything";
}

TEST(SkipSearch, FindsAMarkerBeyondLatin1)
{
    // Units beyond Latin-1 share one shift, which a marker of them must keep short enough.
    const std::u16string_view marker = u"首页-店铺";
    const std::u16string_view text = u"首页首页-店首页-店铺首页-店铺";
    const SkipSearch search(marker);
    for (std::size_t from = 0; from <= text.size(); ++from)
        EXPECT_EQ(search.Find(text, from), text.find(marker, from)) << from;
}

TEST(SkipSearch, AnEmptyMarkerStandsWhereTheSearchStarts)
{
    const SkipSearch search(u"");
    EXPECT_EQ(search.Find(u"abc", 0), 0u);
    EXPECT_EQ(search.Find(u"abc", 3), 3u);
    EXPECT_EQ(search.Find(u"abc", 4), NotFound);
}
