// The link policy on its own: what it takes, in the form it takes it, and why it refuses the rest,
// each link read once as the address reader reads it.

#include "LinkPolicy.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using Share::Refusal;

// Runs one const policy over a table of links and compares both halves of each verdict, the
// refusal and the link as taken. A taken link comes back parsed and written out again: scheme and
// host in lower case, the default port dropped and dot segments resolved, so `/a/../b` becomes
// `/b`. The second test calls the host and port helpers directly, whose host form drops the
// trailing dot that a taken link keeps.
TEST(ShareLinkPolicy, JudgesEachLinkAsABrowserReadsIt)
{
    const Share::LinkPolicy policy({"taobao.com", "tmall.com"}, {"login.taobao.com"},
                                   {"s.vantrel.example", "127.0.0.1:8080", "[::1]:8080"}, 64);
    const struct
    {
        const char* rule;
        // Given raw, outer whitespace included. The `x` ending the run of 40 spaces keeps them
        // inside the link, where they are encoded rather than trimmed.
        std::string link;
        // Empty when the link is taken. A denied name wins over the allowed name it falls under.
        std::optional<Refusal> refusal;
        // Empty for each refusal, so the comparison below also proves that a refused link is not
        // handed back.
        std::string taken;
    } cases[] = {
        {"taken as serialised", "  HTTPS://Item.TAOBAO.com:443/a/../b?id=1 \r\n", std::nullopt,
         "https://item.taobao.com/b?id=1"},
        {"a subdomain", "http://a.b.tmall.com", std::nullopt, "http://a.b.tmall.com/"},
        {"a trailing dot", "http://taobao.com./x", std::nullopt, "http://taobao.com./x"},
        {"no scheme", "taobao.com/item", Refusal::NotHttp, ""},
        {"another scheme", "ftp://taobao.com/", Refusal::NotHttp, ""},
        {"a control inside", "http://taobao.com/a\x01z", Refusal::Unreadable, ""},
        {"a line break inside", "http://taobao.com/a\nz", Refusal::Unreadable, ""},
        {"a tab inside the scheme", "ht\ttp://taobao.com/", Refusal::Unreadable, ""},
        {"a host a browser refuses", "http://tao bao.com/", Refusal::Unreadable, ""},
        {"a port out of range", "http://taobao.com:70000/", Refusal::Unreadable, ""},
        // 58 bytes as given, 138 once its spaces are encoded.
        {"too long once serialised", "http://taobao.com/" + std::string(40, ' ') + "x",
         Refusal::TooLong, ""},
        {"credentials", "http://u:p@taobao.com/", Refusal::Credentials, ""},
        {"an empty user name", "http://@taobao.com/", Refusal::Credentials, ""},
        {"itself by name, on any port", "https://s.vantrel.example:444/abcdefg", Refusal::Self, ""},
        {"itself by name with a trailing dot", "https://S.vantrel.example./abcdefg", Refusal::Self,
         ""},
        {"its listen address written short", "http://127.1:8080/abcdefg", Refusal::Self, ""},
        {"its IPv6 listen address written long", "http://[0:0::1]:8080/", Refusal::Self, ""},
        {"another port of its address", "http://127.0.0.1:8081/", Refusal::HostNotAllowed, ""},
        {"an allowed name inside a longer label", "http://eviltaobao.com/", Refusal::HostNotAllowed,
         ""},
        {"an address", "http://140.205.94.189/", Refusal::HostNotAllowed, ""},
        {"a fragment kept", "https://item.taobao.com/i?id=1#sku 2", std::nullopt,
         "https://item.taobao.com/i?id=1#sku%202"},
        {"a denied host under an allowed one", "https://LOGIN.taobao.com./x", Refusal::HostDenied,
         ""},
        {"under a denied host", "https://a.login.taobao.com/", Refusal::HostDenied, ""},
        {"beside a denied host", "https://xlogin.taobao.com/", std::nullopt,
         "https://xlogin.taobao.com/"},
        {"carrying another host", "https://taobao.com/?u=http://evil.example",
         Refusal::NestedRedirect, ""},
        {"carrying a denied host", "https://taobao.com/#//login.taobao.com",
         Refusal::NestedRedirect, ""},
        {"carrying an allowed host", "https://taobao.com/?u=//a.tmall.com", std::nullopt,
         "https://taobao.com/?u=//a.tmall.com"},
        // The fragment counts towards the length.
        {"too long with its fragment", "http://taobao.com/#" + std::string(60, 'f'),
         Refusal::TooLong, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        const Share::LinkVerdict verdict = policy.Check(c.link);
        // The refusal is dereferenced for the message only when there is one.
        EXPECT_EQ(verdict.refusal, c.refusal)
            << (verdict.refusal ? Share::RefusalName(*verdict.refusal) : "taken");
        EXPECT_EQ(verdict.link, c.taken);
    }
}

TEST(ShareLinkPolicy, ReadsAddressesInTheFormLinksAreCompared)
{
    // The brackets stay part of an IPv6 host, which keeps its colons apart from the port's.
    EXPECT_EQ(Share::HostOfAddress("http://[::1]:8080/"), "[::1]");
    EXPECT_EQ(Share::PortOfAddress("http://[::1]:8080/"), "8080");
    EXPECT_EQ(Share::HostOfAddress("https://a.example./"), "a.example");
    // No port is written here, so the scheme's default is given.
    EXPECT_EQ(Share::PortOfAddress("https://a.example./"), "443");
    // Text that does not parse gives empty strings rather than an exception.
    EXPECT_EQ(Share::HostOfAddress("not an address"), "");
    EXPECT_EQ(Share::PortOfAddress("not an address"), "");
}

} // namespace
