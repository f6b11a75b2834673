// The codes of short links: their form, and that nothing makes some likelier than others.

#include "ShortCode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>

namespace {

TEST(ShareCodes, CodesAreDrawnEvenlyFromTheWholeAlphabet)
{
    constexpr int Draws = 100000;
    std::array<long, 256> seen{};
    std::set<std::string> codes;
    for (int i = 0; i < Draws; ++i) {
        const std::string code = Share::NewShortCode();
        ASSERT_TRUE(Share::IsShortCode(code)) << code;
        codes.insert(code);
        for (const char c : code)
            ++seen[static_cast<unsigned char>(c)];
    }
    // 62^7 codes: a repeat among 100,000 random ones has odds of about one in a thousand.
    EXPECT_GE(codes.size(), static_cast<std::size_t>(Draws - 1));
    long fewest = Draws * 7, most = 0;
    for (const char c : Share::ShortCodeAlphabet) {
        fewest = std::min(fewest, seen[static_cast<unsigned char>(c)]);
        most = std::max(most, seen[static_cast<unsigned char>(c)]);
    }
    // About 11,290 each, give or take 106. Taking a byte modulo 62 would make eight characters
    // a quarter likelier than the rest; counters or a weak source show as far worse.
    EXPECT_GT(fewest, 10700);
    EXPECT_LT(most, 11900);
}

TEST(ShareCodes, OnlySevenAlphabetCharactersAreCodes)
{
    for (const char* notCode :
         {"", "abcdef", "abcdefgh", "abc-efg", "abc efg", "..abcde", "abcdef\xC3", "%61bcdef"})
        EXPECT_FALSE(Share::IsShortCode(notCode)) << notCode;
    for (const char* code : {"0000000", "zzzzzzz", "aZ09bY8"})
        EXPECT_TRUE(Share::IsShortCode(code)) << code;
}

} // namespace
