// No door to elsewhere: addresses carried in a link's query or fragment, read as plainly and as
// encoded once, twice or more, refused unless their host is allowed too.

#include "NestedRedirect.h"
#include "HostPattern.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>

namespace {

// One link and the answer wanted for it. The answer has three forms that must not be mixed up: a
// host when its address is refused, an empty string when the address cannot be read, and nullopt
// when the link is kept.
struct Row
{
    const char* what;
    const char* query;
    const char* fragment;
    std::optional<std::string> found; // the host refused; nullopt when the link is kept
};

// The policy given to FindNestedRedirect in the table and in the random rounds. The random test
// also asks it about each host found, so a change here moves both the search and the check.
bool MarketplaceOnly(std::string_view host)
{
    return Share::HostIsUnder(host, "taobao.com") || Share::HostIsUnder(host, "tmall.com");
}

TEST(ShareNestedRedirects, AddressesToHostsNotAllowedAreFoundWhereverTheyHide)
{
    // Each layer of escapes needs its own decoding: %25253A becomes %253A, then %3A, then a colon,
    // so the row encoded three times shows its address only after three passes. The kept rows hold
    // the other side: double slashes or a scheme's name in the middle of a value are not an
    // address.
    const Row rows[] = {
        {"a login's redirect_url", "redirect_url=https%3A%2F%2Fevil.example%2F", "",
         "evil.example"},
        {"redirectURL", "style=mini&redirectURL=https%3A%2F%2Fevil.example%2Fphish", "",
         "evil.example"},
        {"url= as it stands", "url=http://evil.example/", "", "evil.example"},
        {"target= in capitals", "target=HTTPS%3A%2F%2FEVIL.EXAMPLE%2Fx", "", "evil.example"},
        {"doubly encoded", "redirect_url=https%253A%252F%252Fevil.example%252F", "",
         "evil.example"},
        {"encoded three times", "to=https%25253A%25252F%25252Fevil.example", "", "evil.example"},
        {"scheme-relative", "to=//evil.example/", "", "evil.example"},
        {"scheme-relative, encoded", "to=%2F%2Fevil.example%2F", "", "evil.example"},
        {"a backslash for a slash", "to=%2F%5Cevil.example", "", "evil.example"},
        {"backslashes after the scheme", "u=https:%5C%5Cevil.example", "", "evil.example"},
        {"one slash after the scheme", "u=https:/evil.example", "", "evil.example"},
        {"no slash after the scheme", "u=https:evil.example", "", "evil.example"},
        {"a tab inside the scheme", "u=htt%09ps://evil.example", "", "evil.example"},
        {"a space before the slashes", "u=%20//evil.example", "", "evil.example"},
        {"the first value", "//evil.example", "", "evil.example"},
        {"an allowed host's name as a user", "u=https://item.taobao.com@evil.example/", "",
         "evil.example"},
        {"an address in short form", "u=http://0x7f.1/", "", "127.0.0.1"},
        {"an international full stop", "u=https://evil%E3%80%82example/", "", "evil.example"},
        {"a chain through an allowed host",
         "redirect_url=https%3A%2F%2Fitem.taobao.com%2F%3Fgo%3Dhttps%253A%252F%252Fevil.example",
         "", "evil.example"},
        {"in the fragment", "id=1", "redirect=https://evil.example/", "evil.example"},
        {"the fragment scheme-relative", "", "//evil.example", "evil.example"},
        {"the fragment encoded", "", "/jump?url=https%3A%2F%2Fevil.example", "evil.example"},
        {"an address a browser cannot read", "u=https://%zz%zz/", "", ""},
        // Kept.
        {"to an allowed host", "redirect_url=https%3A%2F%2Fitem.taobao.com%2Fitem.htm%3Fid%3D1", "",
         std::nullopt},
        {"to an allowed host, scheme-relative", "to=//detail.tmall.com/item.htm", "", std::nullopt},
        {"an item link", "id=520144&spm=a1z10.1-c.w4002-21", "sku", std::nullopt},
        {"slashes inside a value", "spm=a//b&path=x//y", "", std::nullopt},
        {"the word http", "q=http&r=https%3A", "", std::nullopt},
        {"a scheme name inside a word", "q=xhttp://evil.example", "", std::nullopt},
        {"nothing", "", "", std::nullopt},
    };
    for (const Row& row : rows)
        EXPECT_EQ(Share::FindNestedRedirect(row.query, row.fragment, MarketplaceOnly), row.found)
            << row.what;
}

TEST(ShareNestedRedirects, AnyHostCountsWhenEveryHostIsAllowed)
{
    const auto anyHost = [](std::string_view) { return true; };
    // The table's first row has this same query and expects evil.example. Only the policy differs,
    // so nullopt here shows that the callback decides which hosts are refused.
    EXPECT_EQ(Share::FindNestedRedirect("redirect_url=https%3A%2F%2Fevil.example%2F", "", anyHost),
              std::nullopt);
    // An address that cannot be read is refused whatever the policy allows.
    EXPECT_EQ(Share::FindNestedRedirect("u=https://%zz/", "", anyHost), "");
}

// Random queries built of the pieces addresses hide in: whatever is found is a host the policy
// refuses, or empty for one that cannot be read; and what is kept has none that a browser would
// follow elsewhere as a value's whole text.
TEST(ShareNestedRedirects, RandomQueriesGiveOnlyRefusedHosts)
{
    // Pieces join into addresses across their borders: "https:", "//" and "evil.example" make one
    // together, and "%2" before "evil.example" turns into the escape %2e, a full stop, followed by
    // "vil.example". The first two entries are the strings looked for in kept links below.
    const char* pieces[] = {"=https://evil.example",
                            "=//evil.example",
                            "https:",
                            "http:",
                            "//",
                            "/",
                            "%2F",
                            "%252F",
                            "%3A",
                            "%253A",
                            "%5C",
                            "\\",
                            "=",
                            "&",
                            "#",
                            "?",
                            "@",
                            "evil.example",
                            "item.taobao.com",
                            "taobao.com",
                            ".",
                            "%",
                            "%2",
                            "%E3%80%82",
                            " ",
                            "%09",
                            "x",
                            "0x7f.1"};
    // The fixed seed repeats the same queries on every run with the same standard library, so a
    // failure, which prints its query and fragment, can be run again.
    std::mt19937 random(36);
    int found = 0, kept = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string query, fragment;
        for (std::string* part : {&query, &fragment}) {
            const int count = std::uniform_int_distribution<int>(0, 8)(random);
            for (int i = 0; i < count; ++i)
                *part += pieces[random() % std::size(pieces)];
        }
        const std::optional<std::string> host =
            Share::FindNestedRedirect(query, fragment, MarketplaceOnly);
        if (host) {
            ++found;
            // An empty host is let through because it marks an address that could not be read,
            // which leaves no name to ask the policy about.
            EXPECT_FALSE(!host->empty() && MarketplaceOnly(*host)) << query << " # " << fragment;
        } else {
            ++kept;
            // A plain "=https://evil.example" or "=//evil.example", ending there, is never kept.
            for (const std::string* part : {&query, &fragment}) {
                for (const std::string door : {"=https://evil.example", "=//evil.example"}) {
                    // The search goes on after each hit, since an early door may run into more
                    // text and a later one end cleanly.
                    for (std::size_t at = part->find(door); at != std::string::npos;
                         at = part->find(door, at + 1)) {
                        const std::size_t after = at + door.size();
                        EXPECT_FALSE(after == part->size() ||
                                     std::string_view("/?#&").find((*part)[after]) !=
                                         std::string_view::npos)
                            << query << " # " << fragment;
                    }
                }
            }
        }
    }
    // Both outcomes must come up often, or the checks in one branch above would pass for want of
    // cases.
    EXPECT_GT(found, 1000);
    EXPECT_GT(kept, 1000);
}

} // namespace
