// --allow-host and --deny-host patterns that mean what they say, by the Public Suffix List, and
// the default denied hosts.

#include "HostPattern.h"
#include "DeniedHosts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

using Share::HostPatternUse;
using Share::PublicSuffixes;

// One spelling given to an option and what reading it must yield. In each row exactly one of
// pattern and problem is non-empty, and the loop below picks its checks by problem, so a new row
// has to keep to that.
struct PatternRow
{
    const char* text;
    // Changes the outcome for "*", which is read as itself for Allow and refused for Deny, and
    // decides which option name the message must start with.
    HostPatternUse use;
    const char* pattern; // read as this, or empty when refused
    const char* problem; // a part of the message when refused
};

TEST(ShareHostPatterns, PublicSuffixesAndEmptyLabelsAreRefused)
{
    const PublicSuffixes suffixes;
    const auto allow = HostPatternUse::Allow;
    const auto deny = HostPatternUse::Deny;
    // The accepted rows show what is folded away: one leading dot, one trailing dot, capitals, and
    // the ideographic full stop, while names outside ASCII become their xn-- form. The refusals
    // hold after the same folding, so "COM", "com." and ".com" are refused just as "com" is. Two
    // dots in a row are an empty label wherever they stand.
    const PatternRow rows[] = {
        {"com", allow, "", "public suffix"},
        {"cn", allow, "", "public suffix"},
        {"com.cn", allow, "", "public suffix"},
        {"COM", allow, "", "public suffix"},
        {"com.", allow, "", "public suffix"},
        {".com", allow, "", "public suffix"},
        {"co.uk", allow, "", "public suffix"},
        {"hk", allow, "", "public suffix"},
        {"中国", allow, "", "public suffix"},
        {"xn--fiqs8s", allow, "", "public suffix"},
        {"github.io", allow, "", "public suffix"}, // a private rule: anyone's pages
        {"localhost", allow, "", "public suffix"}, // no such name on the internet
        {"com.cn", deny, "", "public suffix"},
        {"taobao..com", allow, "", "empty label"},
        {"..taobao.com", allow, "", "empty label"},
        {"taobao.com..", allow, "", "empty label"},
        {".", allow, "", "empty label"},
        {"", allow, "", "empty label"},
        {"taobao。。com", allow, "", "empty label"},
        {"taobao.com", allow, "taobao.com", ""},
        {".taobao.com", allow, "taobao.com", ""}, // nginx's spelling of the same
        {"taobao.com.", allow, "taobao.com", ""}, // the root's
        {"TAOBAO.COM", allow, "taobao.com", ""},
        {"Item.TaoBao.com", allow, "item.taobao.com", ""},
        {"taobao。com", allow, "taobao.com", ""},
        {"bbc.co.uk", allow, "bbc.co.uk", ""},
        {"tmall.hk", allow, "tmall.hk", ""},
        {"bücher.de", allow, "xn--bcher-kva.de", ""},
        {"someone.github.io", allow, "someone.github.io", ""},
        {"*", allow, "*", ""},
        {"*", deny, "", "every link"},
        {"*.taobao.com", allow, "", "wildcards"},
        {"tao*bao.com", allow, "", "wildcards"},
        {"127.0.0.1", allow, "", "an address"},
        {"[::1]", allow, "", "no host name"},
        {"taobao.com:443", allow, "", "no host name"},
        {"https://taobao.com", allow, "", "no host name"},
        {"taobao.com/shop", allow, "", "no host name"},
        {"tao bao.com", allow, "", "no host name"},
        {"tao!bao.com", allow, "", "no host name"},
        {"login.taobao.com", deny, "login.taobao.com", ""},
    };
    for (const PatternRow& row : rows) {
        const Share::HostPatternReading reading =
            Share::ReadHostPatternOption(row.text, row.use, suffixes);
        // Compared for refused rows too, so a refusal has to leave the pattern empty as well as
        // give a message.
        EXPECT_EQ(reading.pattern, row.pattern) << row.text;
        // An empty C string starts with its terminating zero, so this is true just for the rows
        // that expect a refusal.
        if (*row.problem) {
            EXPECT_NE(reading.problem.find(row.problem), std::string::npos)
                << row.text << ": " << reading.problem;
            // The message names the option and the pattern, so the operator sees which one.
            const char* option = row.use == HostPatternUse::Allow ? "--allow-host" : "--deny-host";
            // Position 0, not merely found: the message has to begin with the option's name.
            EXPECT_EQ(reading.problem.find(option), 0U) << reading.problem;
            // The pattern is quoted as it was typed, not as it was folded: 'COM' stays in
            // capitals, and an empty one shows as ''.
            EXPECT_NE(reading.problem.find(std::string("'") + row.text + "'"), std::string::npos)
                << reading.problem;
        } else {
            EXPECT_EQ(reading.problem, "") << row.text;
        }
    }
}

TEST(ShareHostPatterns, APatternCoversItsHostAndWhatIsUnderIt)
{
    struct Row
    {
        const char* host;
        const char* pattern;
        bool under;
    };
    const Row rows[] = {
        {"taobao.com", "taobao.com", true},
        {"item.taobao.com", "taobao.com", true},
        {"a.b.item.taobao.com", "taobao.com", true},
        {"nottaobao.com", "taobao.com", false},
        {"taobao.com.evil.example", "taobao.com", false},
        {"paypal.com.login-secure.com", "paypal.com", false},
        {"taobao.co", "taobao.com", false},
        {"com", "taobao.com", false},
        {"login.taobao.com", "login.taobao.com", true},
        {"x.login.taobao.com", "login.taobao.com", true},
        {"item.taobao.com", "login.taobao.com", false},
        {"evil.example", "*", true},
        {"127.0.0.1", "*", true},
        {"127.0.0.1", "0.0.1", false},
        {"[::1]", "1]", false},
        {"", "taobao.com", false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(Share::HostIsUnder(row.host, row.pattern), row.under)
            << row.host << " under " << row.pattern;
}

TEST(ShareHostPatterns, TheDefaultDeniedHostsAreSoundPatternsUnderTheMarketplace)
{
    const PublicSuffixes suffixes;
    const std::vector<std::string> denied = Share::DefaultDeniedHosts();
    for (const char* host :
         {"login.taobao.com", "login.tmall.com", "login.m.taobao.com", "passport.alibaba.com"})
        EXPECT_NE(std::find(denied.begin(), denied.end(), host), denied.end()) << host;
    for (const std::string& host : denied) {
        const Share::HostPatternReading reading =
            Share::ReadHostPatternOption(host, HostPatternUse::Deny, suffixes);
        // A default has to be spelled in its folded form already. One that is refused reads as an
        // empty pattern and fails here with its message.
        EXPECT_EQ(reading.pattern, host) << reading.problem;
        // Each is a host of the group, and no more than one: never a whole site.
        const std::string_view sites[] = {"taobao.com", "tmall.com",   "tmall.hk",
                                          "1688.com",   "alibaba.com", "alipay.com"};
        const bool ofTheGroup =
            std::any_of(std::begin(sites), std::end(sites), [&](std::string_view site) {
                // HostIsUnder is also true for the site itself, so the inequality is what rejects
                // a bare "taobao.com", which would deny item.taobao.com along with the login
                // pages.
                return Share::HostIsUnder(host, site) && host != site;
            });
        EXPECT_TRUE(ofTheGroup) << host;
    }
    // One matching pattern is enough: member1.login.taobao.com is denied through login.taobao.com
    // without an entry of its own.
    const auto deniedHost = [&](std::string_view host) {
        return std::any_of(denied.begin(), denied.end(),
                           [&](const std::string& p) { return Share::HostIsUnder(host, p); });
    };
    EXPECT_TRUE(deniedHost("login.taobao.com"));
    EXPECT_TRUE(deniedHost("member1.login.taobao.com"));
    // Item, detail and click hosts must match no default, so an entry wide enough to cover one of
    // them fails here.
    EXPECT_FALSE(deniedHost("item.taobao.com"));
    EXPECT_FALSE(deniedHost("detail.tmall.com"));
    EXPECT_FALSE(deniedHost("s.click.taobao.com"));
}

// Random patterns: each is either refused with a message, or read as a pattern that reads back
// as itself, is no public suffix and has no empty label.
TEST(ShareHostPatterns, RandomPatternsAreRefusedOrReadBackAsThemselves)
{
    const PublicSuffixes suffixes;
    // Pieces are joined with nothing between them, so labels are divided only by the dots drawn:
    // "TAOBAO", "。", "cn" makes a name that can be accepted, while "." followed by ".." makes
    // empty labels.
    const char* pieces[] = {"com",  "cn", "com.cn", "taobao",    ".", "..",   "*", "-", "_", "中国",
                            "淘宝", "。", "TAOBAO", "github.io", "1", "0x7f", ":", "/", "%", " "};
    // The fixed seed repeats the same patterns on every run with one standard library; the
    // distribution below may draw differently in another.
    std::mt19937 random(36);
    int accepted = 0, refused = 0;
    for (int round = 0; round < 5000; ++round) {
        std::string text;
        const int count = std::uniform_int_distribution<int>(1, 5)(random);
        for (int i = 0; i < count; ++i)
            text += pieces[random() % std::size(pieces)];
        const Share::HostPatternReading reading =
            Share::ReadHostPatternOption(text, HostPatternUse::Deny, suffixes);
        if (reading.pattern.empty()) {
            ++refused;
            EXPECT_FALSE(reading.problem.empty()) << text;
            continue;
        }
        ++accepted;
        EXPECT_EQ(reading.problem, "") << text;
        EXPECT_FALSE(suffixes.isPublicSuffix(reading.pattern)) << text;
        EXPECT_EQ(reading.pattern.find(".."), std::string::npos) << text;
        // Reading must settle in one pass: a pattern already folded comes back unchanged when read
        // again.
        EXPECT_EQ(
            Share::ReadHostPatternOption(reading.pattern, HostPatternUse::Deny, suffixes).pattern,
            reading.pattern)
            << text;
    }
    // Without these floors the loop could pass while checking little: if every pattern were
    // refused, none of the checks on accepted ones would run.
    EXPECT_GT(accepted, 100);
    EXPECT_GT(refused, 100);
}

} // namespace
