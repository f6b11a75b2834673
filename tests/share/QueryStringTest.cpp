// Reading the query as a form writes it.

#include "QueryString.h"

#include <gtest/gtest.h>

namespace {

struct QueryCase
{
    // Printed when the row fails; it names the situation, which is often a valid query.
    const char* fault;
    const char* query;
    // The decoded values expected, in query order. A name without a value gives one empty string,
    // an absent name gives an empty list.
    std::vector<std::string> urls;
};

TEST(ShareQueryString, ValuesAreDecodedAsFormsEncodeThem)
{
    // The NUL is written as %00 in the query, but the expected string needs its length of 3, or it
    // would end after the a.
    const std::vector<QueryCase> cases = {
        {"plus is a space", "url=a+b", {"a b"}},
        {"encoded plus is a plus", "url=a%2Bb", {"a+b"}},
        {"UTF-8 bytes", "url=%E5%A5%BD", {"\xE5\xA5\xBD"}},
        {"lower-case hex", "url=%e5%a5%bd", {"\xE5\xA5\xBD"}},
        {"encoded ampersand and equals stay in the value", "url=a%26b%3Dc&x=1", {"a&b=c"}},
        {"percent without hex digits stays", "url=100%zz%4", {"100%zz%4"}},
        {"percent at the very end stays", "url=%", {"%"}},
        {"encoded NUL is a byte", "url=a%00b", {std::string("a\0b", 3)}},
        {"encoded name", "u%72l=x", {"x"}},
        {"name without a value", "url", {""}},
        {"other names ignored", "c=share&a=index&title=&url=x&urlx=y&xurl=z", {"x"}},
        {"empty pairs ignored", "&&url=x&&", {"x"}},
        {"repeated name", "url=a&url=b", {"a", "b"}},
        {"no url", "c=share&a=index", {}},
    };
    for (const QueryCase& query : cases)
        EXPECT_EQ(Share::FormValues(query.query, "url"), query.urls) << query.fault;
}

} // namespace
