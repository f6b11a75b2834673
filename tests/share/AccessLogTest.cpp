// The access log's line: its fields in their one order, what a client sends escaped and cut, and
// the line the real service writes for each request when --access-log is on.

#include "AccessLog.h"
#include "RunningService.h"
#include "ShareClient.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>

namespace {

using namespace std::chrono_literals;

struct Line
{
    const char* what;
    Share::AccessEntry entry;
    std::string expected;
};

TEST(ShareAccessLog, FieldsInTheirOrderWithTheAgentQuotedEscapedAndCut)
{
    const std::string longAgent = std::string(190, 'a') + "\"0123456789" + std::string(100, 'b');
    const std::vector<Line> lines = {
        {"a redirect",
         {"203.0.113.9", "GET", "/abcdefg", 302, 171, 1250us, "Mozilla/5.0 (X11; Linux)"},
         "203.0.113.9 GET /abcdefg 302 171 1.2 \"Mozilla/5.0 (X11; Linux)\""},
        {"IPv6, no agent",
         {"2001:db8::1", "HEAD", "/healthz", 200, 0, 0us, ""},
         "2001:db8::1 HEAD /healthz 200 0 0.0 \"-\""},
        {"quotes, backslashes, a line break and UTF-8 escaped",
         {"127.0.0.1", "GET", "/index.php", 400, 99, 31ms, "a\"b\\c\nd\xe5\xa5\xbd"},
         "127.0.0.1 GET /index.php 400 99 31.0 \"a\\x22b\\x5Cc\\x0Ad\\xE5\\xA5\\xBD\""},
        {"an agent cut at 200 bytes, before escaping",
         {"127.0.0.1", "GET", "/x", 404, 1, 2ms, longAgent},
         "127.0.0.1 GET /x 404 1 2.0 \"" + std::string(190, 'a') + "\\x22012345678\""},
        {"a head that could not be read",
         {"198.51.100.7", "", "", 431, 500, 3ms, ""},
         "198.51.100.7 - - 431 500 3.0 \"-\""},
    };
    for (const Line& line : lines) {
        SCOPED_TRACE(line.what);
        EXPECT_EQ(Share::AccessLogLine(line.entry), line.expected);
    }
}

// The service's lines: the client behind a trusted proxy, the route or the code and never the
// query, the status and the bytes sent.
TEST(ShareAccessLog, TheServiceWritesALinePerRequest)
{
    RunningService service({"--access-log", "--trusted-proxy", "127.0.0.1", "--create-rate", "0"});
    auto client = service.Client();
    const httplib::Headers from = {{"X-Forwarded-For", "203.0.113.9"},
                                   {"User-Agent", "Mozilla/5.0 \"test\""}};
    const auto created =
        client.Get(ShortenPath("https://item.taobao.com/item.htm?id=secret-query"), from);
    ASSERT_TRUE(created);
    ASSERT_EQ(created->status, 200);
    const std::string code = CodeOf(ShortUrlOf(created->body), service.base());
    ASSERT_FALSE(code.empty());
    const auto followed = client.Get("/" + code, from);
    ASSERT_TRUE(followed);
    const auto health = client.Get("/healthz");
    ASSERT_TRUE(health);
    // A line is written once its answer has gone, which may be after the next request came.
    for (const std::string& path : {std::string("/healthz"), std::string("/index.php"), "/" + code})
        ASSERT_TRUE(service.process().WaitForOutput(" GET " + path + " ", 5s)) << path;

    const std::string output = service.process().Output();
    EXPECT_EQ(output.find("secret-query"), std::string::npos) << output;
    static const std::regex Access(
        R"re(vantrel-share: (\S+) (\S+) (\S+) ([0-9]{3}) ([0-9]+) ([0-9]+\.[0-9]) "(.*)")re");
    // By path: each request came on a connection of its own, which any of the threads may have
    // taken, so their lines may come in any order.
    std::map<std::string, std::smatch> seen;
    for (std::sregex_iterator each(output.begin(), output.end(), Access), end; each != end; ++each)
        seen[(*each)[3].str()] = *each;
    ASSERT_EQ(seen.size(), 3U) << output;
    ASSERT_TRUE(seen.contains("/index.php") && seen.contains("/" + code) &&
                seen.contains("/healthz"))
        << output;
    const std::smatch& creation = seen.at("/index.php");
    EXPECT_EQ(creation[1], "203.0.113.9");
    EXPECT_EQ(creation[2], "GET");
    EXPECT_EQ(creation[4], "200");
    EXPECT_GT(std::stoul(creation[5]), created->body.size());
    EXPECT_EQ(creation[7], "Mozilla/5.0 \\x22test\\x22");
    EXPECT_EQ(seen.at("/" + code)[1], "203.0.113.9");
    EXPECT_EQ(seen.at("/" + code)[4], "302");
    EXPECT_EQ(seen.at("/healthz")[1], "127.0.0.1");
    EXPECT_EQ(seen.at("/healthz")[4], "200");
}

} // namespace
