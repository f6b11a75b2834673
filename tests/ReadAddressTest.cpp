// Addresses as a browser's address bar reads them before anything is requested.

#include "ReadAddress.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

using GetLinks::ReadAddress;
using namespace std::string_literals;

TEST(ReadAddress, ReadsAddressesAsABrowserDoes)
{
    struct Case
    {
        const char* rule;
        std::string typed;
        std::string requested;
    } cases[] = {
        {"plain", "http://example.com/item.htm?id=1", "http://example.com/item.htm?id=1"},
        {"surrounding spaces and line breaks", "  http://example.com/a \r\n",
         "http://example.com/a"},
        {"surrounding C0 controls", "\x01\x1Fhttp://example.com/a\x7F\x02",
         "http://example.com/a%7F"},
        {"other controls inside",
         "http://example.com/a\x01"
         "b\0c"s,
         "http://example.com/a%01b%00c"},
        {"tabs and line breaks inside", "http://exa\tmple.com/it\r\nem", "http://example.com/item"},
        {"backslashes as slashes", "http:\\\\example.com\\a\\b", "http://example.com/a/b"},
        {"no slashes after the scheme", "http:example.com/a", "http://example.com/a"},
        {"three slashes after the scheme", "http:///example.com/", "http://example.com/"},
        {"spaces in path and query as %20", "http://example.com/a b?q=c d",
         "http://example.com/a%20b?q=c%20d"},
        {"Chinese path and query as UTF-8", "http://example.com/搜索?q=连衣裙",
         "http://example.com/%E6%90%9C%E7%B4%A2?q=%E8%BF%9E%E8%A1%A3%E8%A3%99"},
        {"existing escapes kept", "http://example.com/a%2fb?x=%e4%b8%ad&y=%zz%",
         "http://example.com/a%2fb?x=%e4%b8%ad&y=%zz%"},
        {"characters a path may not hold", "http://example.com/\"<>`{}^|",
         "http://example.com/%22%3C%3E%60%7B%7D%5E|"},
        {"characters a query may not hold", "http://example.com/?\"<>'`{}^",
         "http://example.com/?%22%3C%3E%27`{}^"},
        {"fragment not sent", "http://example.com/p?q=1#frag ment", "http://example.com/p?q=1"},
        {"scheme and host case", "HTTP://EXAMPLE.com/Item", "http://example.com/Item"},
        {"default http port", "http://example.com:80/", "http://example.com/"},
        {"default https port", "https://example.com:0443/x", "https://example.com/x"},
        {"other port kept", "http://example.com:8080/", "http://example.com:8080/"},
        {"empty port", "http://example.com:/", "http://example.com/"},
        {"no path", "http://example.com", "http://example.com/"},
        {"dot segments", "http://example.com/a/./b/../c", "http://example.com/a/c"},
        {"escaped dot segments", "http://example.com/a/%2e/b/%2E%2e/c", "http://example.com/a/c"},
        {"dot-dot at the end", "http://example.com/a/b/..", "http://example.com/a/"},
        {"international host name", "http://例子.测试/路径",
         "http://xn--fsqu00a.xn--0zwm56d/%E8%B7%AF%E5%BE%84"},
        {"punycode host name", "http://xn--fsqu00a.XN--0zwm56d/",
         "http://xn--fsqu00a.xn--0zwm56d/"},
        {"punycode of a deviation character", "http://xn--zca.xn--zca/", "http://xn--zca.xn--zca/"},
        {"hyphens beside a punycode label", "http://-x.ab--c.xn--zca/", "http://-x.ab--c.xn--zca/"},
        {"full-width host name", "http://ＥＸＡＭＰＬＥ．ｃｏｍ/", "http://example.com/"},
        {"escaped host name", "http://ex%41mple.com/", "http://example.com/"},
        {"short IPv4", "http://127.1:8080/", "http://127.0.0.1:8080/"},
        {"hexadecimal IPv4", "http://0x7f.0.0.1/", "http://127.0.0.1/"},
        {"IPv4 as one number", "http://2130706433/", "http://127.0.0.1/"},
        {"IPv6", "http://[::1]:8080/x", "http://[::1]:8080/x"},
        {"credentials end at the last @", "http://user:p@ss@example.com/",
         "http://user:p%40ss@example.com/"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReadAddress(c.typed), c.requested) << c.rule << ": " << c.typed;
}

TEST(ReadAddress, RefusesWhatABrowserRefusesAndAnyOtherScheme)
{
    const std::string refused[] = {
        "",
        "   ",
        "example.com/item",
        "//example.com/item",
        "127.0.0.1:8080/item",
        "ftp://example.com/",
        "file:///etc/passwd",
        "javascript:alert(1)",
        "data:text/html,<title>x</title>",
        "http://",
        "http:///",
        "http://user@/",
        "http://exa mple.com/",
        "http://a<b.com/",
        "http://ex%00ample.com/",
        "http://ex%C0%80ample.com/",
        "http://example.com:99999/",
        "http://example.com:8a/",
        "http://1.2.3.256/",
        "http://1.2.3.4.5/",
        "http://0x100000000/",
        "http://1.2.3.09/",
        "http://[::zz]/",
        "http://[::1/",
        "http://[fe80::1%25eth0]/",
        // Punycode that does not decode, or decodes to what UTS 46 maps, forbids or would write
        // otherwise.
        "http://a.b.c.xn--pokxncvks/",
        "http://10.0.0.XN--pokxncvks/",
        "http://%78n--pokxncvks/",
        "http://xn--/",
        "http://xn--a/",
        "http://xn--ls8h=/",
        "http://xn--abc-/",
        "http://xn--1ug.example/",
        "http://xn--a-yoc/",
        "http://xn--zn7c.com/",
        "http://xn--8i7caa/",
    };
    for (const std::string& address : refused)
        EXPECT_EQ(ReadAddress(address), "") << address;
}

TEST(ReadAddress, GivesEachPartAsTheRequestNamesIt)
{
    using GetLinks::ParseAddress;
    struct Case
    {
        std::string typed;
        std::string scheme;
        std::string host;
        std::uint16_t port;
        std::string path;
        std::optional<std::string> query;
        bool hasCredentials;
        bool controlsWithin;
    } cases[] = {
        {"http://example.com/item.htm?id=1", "http", "example.com", 80, "/item.htm", "id=1", false,
         false},
        {"HTTPS://Example.COM", "https", "example.com", 443, "/", std::nullopt, false, false},
        {"https://example.com:8443/a/../b?", "https", "example.com", 8443, "/b", std::nullopt,
         false, false},
        {"http://example.com:80/", "http", "example.com", 80, "/", std::nullopt, false, false},
        {"http://example.com./x", "http", "example.com.", 80, "/x", std::nullopt, false, false},
        {"http://[0:0::1]:8080/x", "http", "[::1]", 8080, "/x", std::nullopt, false, false},
        {"http://127.1/", "http", "127.0.0.1", 80, "/", std::nullopt, false, false},
        {"http://例子.测试/路径?q=连", "http", "xn--fsqu00a.xn--0zwm56d", 80, "/%E8%B7%AF%E5%BE%84",
         "q=%E8%BF%9E", false, false},
        {"http://user:pw@example.com/", "http", "example.com", 80, "/", std::nullopt, true, false},
        {"http://@example.com/", "http", "example.com", 80, "/", std::nullopt, true, false},
        {" \x01http://example.com/a\r\n", "http", "example.com", 80, "/a", std::nullopt, false,
         false},
        {"http://example.com/a\tb", "http", "example.com", 80, "/ab", std::nullopt, false, true},
        {"http://example.com/a\x7F", "http", "example.com", 80, "/a%7F", std::nullopt, false, true},
    };
    for (const Case& c : cases) {
        const GetLinks::ParsedAddress parsed = ParseAddress(c.typed);
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(parsed.failure, GetLinks::AddressFailure::None);
        EXPECT_EQ(parsed.url, ReadAddress(c.typed));
        EXPECT_EQ(parsed.scheme, c.scheme);
        EXPECT_EQ(parsed.host, c.host);
        EXPECT_EQ(parsed.port, c.port);
        EXPECT_EQ(parsed.path, c.path);
        EXPECT_EQ(parsed.query, c.query);
        EXPECT_EQ(parsed.hasCredentials, c.hasCredentials);
        EXPECT_EQ(parsed.controlsWithin, c.controlsWithin);
    }
}

// The fragment is the browser's: the address requested never carries it, and the address as
// serialised keeps it, percent-encoded in the Standard's fragment set.
TEST(ReadAddress, KeepsTheFragmentApartFromWhatIsRequested)
{
    const struct
    {
        std::string typed;
        std::string requested;
        std::optional<std::string> fragment;
        std::string serialised;
    } cases[] = {
        {"https://item.taobao.com/item.htm?id=1#sku", "https://item.taobao.com/item.htm?id=1",
         "sku", "https://item.taobao.com/item.htm?id=1#sku"},
        {"http://a.example#top", "http://a.example/", "top", "http://a.example/#top"},
        {"http://a.example/#", "http://a.example/", "", "http://a.example/#"},
        {"http://a.example/p#f?q=1", "http://a.example/p", "f?q=1", "http://a.example/p#f?q=1"},
        {"http://a.example/#a b\"<>`'#c%41", "http://a.example/", "a%20b%22%3C%3E%60'#c%41",
         "http://a.example/#a%20b%22%3C%3E%60'#c%41"},
        {"http://a.example/#\xE4\xB8\xAD\x7F", "http://a.example/", "%E4%B8%AD%7F",
         "http://a.example/#%E4%B8%AD%7F"},
        {"http://a.example/#a\tb\nc", "http://a.example/", "abc", "http://a.example/#abc"},
        {"http://a.example/p?q", "http://a.example/p?q", std::nullopt, "http://a.example/p?q"},
        {"ftp://a.example/#x", "", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        const GetLinks::ParsedAddress parsed = GetLinks::ParseAddress(c.typed);
        EXPECT_EQ(parsed.url, c.requested);
        EXPECT_EQ(ReadAddress(c.typed), c.requested);
        EXPECT_EQ(parsed.fragment, c.fragment);
        EXPECT_EQ(GetLinks::WithFragment(parsed), c.serialised);
    }
}

TEST(ReadAddress, SaysWhyAnAddressIsRefused)
{
    using GetLinks::AddressFailure;
    const struct
    {
        std::string typed;
        AddressFailure failure;
        bool controlsWithin;
    } cases[] = {
        {"", AddressFailure::NoScheme, false},
        {"example.com/item", AddressFailure::NoScheme, false},
        {"//example.com/", AddressFailure::NoScheme, false},
        {"ftp://example.com/", AddressFailure::OtherScheme, false},
        {"javascript:alert(1)", AddressFailure::OtherScheme, false},
        {"ftp://exa\x01mple.com/", AddressFailure::OtherScheme, true},
        {"http://", AddressFailure::BadHost, false},
        {"http://user@/", AddressFailure::BadHost, false},
        {"http://exa mple.com/", AddressFailure::BadHost, false},
        {"http://1.2.3.256/", AddressFailure::BadHost, false},
        {"http://a.b.c.xn--pokxncvks/", AddressFailure::BadHost, false},
        {"http://ex\x01mple.com/", AddressFailure::BadHost, true},
        {"http://example.com:99999/", AddressFailure::BadForm, false},
        {"http://example.com:8a/", AddressFailure::BadForm, false},
        {"http://[::zz]/", AddressFailure::BadHost, false},
        {"http://[1::2::3]/", AddressFailure::BadForm, false},
    };
    for (const auto& c : cases) {
        const GetLinks::ParsedAddress parsed = GetLinks::ParseAddress(c.typed);
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(parsed.failure, c.failure);
        EXPECT_EQ(parsed.controlsWithin, c.controlsWithin);
        EXPECT_EQ(parsed.url, "");
        EXPECT_EQ(parsed.host, "");
    }
}
