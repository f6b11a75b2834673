// Requests the running service will not take, as a socket sends them: heads beyond the limits or
// no HTTP at all, and bodies it never reads, each answered whole before the connection closes,
// and the store left as it was. What each refused link is answered is the handler's tests'.

#include "RunningService.h"
#include "ShareClient.h"
#include "StoreFile.h"

#include <gtest/gtest.h>

namespace {

constexpr const char* PublicUrl = "https://s.vantrel.example";

class ShareRefusals : public testing::Test
{
protected:
    ShareRefusals() : service({"--public-url", PublicUrl})
    {
        // One link kept, so that "changes nothing" is checked against a store with something in it.
        auto client = service.Client();
        const auto kept = client.Get(ShortenPath("https://item.taobao.com/item.htm?id=1"));
        if (!kept || kept->status != 200)
            throw std::runtime_error("the service keeps no link");
    }

    RunningService service;
};

struct OddRequest
{
    const char* fault;
    std::string request;
    int status;
};

TEST_F(ShareRefusals, OddRequestsAreAnsweredAndKeepNothing)
{
    const std::string link = FormEncode("https://item.taobao.com/item.htm?id=2");
    const std::vector<OddRequest> cases = {
        {"64 KB header",
         "GET /index.php?url=" + link +
             " HTTP/1.1\r\nHost: x\r\nX-Padding: " + std::string(64 * 1024, 'a') + "\r\n\r\n",
         431},
        {"100 KB request line",
         "GET /index.php?url=" + link + "&pad=" + std::string(100 * 1024, 'a') +
             " HTTP/1.1\r\nHost: x\r\n\r\n",
         414},
        {"POST",
         "POST /index.php?url=" + link + " HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc",
         405},
        {"a body on a GET",
         "GET /index.php?url=" + link + " HTTP/1.1\r\nHost: x\r\nContent-Length: 5000\r\n\r\n" +
             std::string(5000, 'a'),
         413},
        {"chunked body on a GET",
         "GET /index.php?url=" + link +
             " HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
         400},
        {"not HTTP", "HELLO\r\n\r\n", 400},
    };
    const long before = StoreFile(service.database()).Links();
    for (const OddRequest& odd : cases) {
        SCOPED_TRACE(odd.fault);
        const std::string response = RawExchange(service.port(), odd.request);
        EXPECT_EQ(StatusOf(response), odd.status) << response.substr(0, 200);
        if (odd.status == 405) {
            EXPECT_NE(response.find("\r\nAllow: GET, HEAD\r\n"), std::string::npos);
        }
    }
    EXPECT_EQ(StoreFile(service.database()).Links(), before);
    // And the service still answers.
    auto client = service.Client();
    const auto health = client.Get("/healthz");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
}

// The end of the stream part way through a head, in its request line or among its fields: 400.
TEST_F(ShareRefusals, AHeadCutShortIsAnswered400)
{
    for (const char* cut :
         {"GET /abcdefg HTTP/1.1\r\nHo", "GET /abc", "GET /abcdefg HTTP/1.1\r\n"}) {
        SCOPED_TRACE(cut);
        RawConnection connection(service.port());
        connection.Send(cut);
        connection.FinishSending();
        EXPECT_EQ(StatusOf(connection.ReadResponse()), 400);
    }
}

} // namespace

// With every host allowed, as on a test machine: a page on another port of the same address is
// another server and is shortened; the service's own port, by address or by name, is not.
TEST(ShareSelfLinks, OnlyTheServicesOwnPortIsItself)
{
    RunningService service({"--allow-host", "*"});
    auto client = service.Client();
    const std::string port = std::to_string(service.port());
    const std::string otherPort = std::to_string(service.port() == 65535 ? 1 : service.port() + 1);
    const std::pair<std::string, int> cases[] = {
        {"http://127.0.0.1:" + otherPort + "/item.htm", 200},
        {"http://127.0.0.1:" + port + "/abcdefg", 400},
        {"http://localhost:" + port + "/abcdefg", 400},
    };
    for (const auto& [link, status] : cases) {
        const auto answer = client.Get(ShortenPath(link));
        ASSERT_TRUE(answer) << link;
        EXPECT_EQ(answer->status, status) << link;
        if (status == 400) {
            EXPECT_NE(answer->body.find("data-reason=\"self\""), std::string::npos) << link;
        }
    }
}
