#include "GetLinks.h"
#include "PageReaders.h"
#include "support/LoopbackServer.h"
#include "support/RawServer.h"
#include "support/Text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace GetLinks;

namespace {

const std::string TaobaoGbk = "\xCC\xD4\xB1\xA6\xCD\xF8"; // 淘宝网

class FetchPageTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        server_ = new LoopbackServer;
        auto& routes = server_->server();
        routes.Get("/gbk-meta", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gbk\">"
                            "<title>\xCA\xD7\xD2\xB3-" +
                                TaobaoGbk + "</title>",
                            "text/html");
        });
        routes.Get("/gbk-undeclared", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<title>" + TaobaoGbk + "</title>", "text/html");
        });
        routes.Get("/utf8-header", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<title>淘宝网 &amp; 天猫</title>", "text/html; charset=utf-8");
        });
        routes.Get("/redirect", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("/utf8-header", 302);
        });
        routes.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("<title>页面不存在</title>", "text/html; charset=utf-8");
        });
        routes.Get("/server-error", [](const httplib::Request&, httplib::Response& res) {
            res.status = 500;
            res.set_content("<title>错误</title>", "text/html; charset=utf-8");
        });
        routes.Get("/to-file", [](const httplib::Request&, httplib::Response& res) {
            res.status = 302;
            res.set_header("Location", "file:///etc/passwd");
        });
        routes.Get("/loop", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("/loop", 302);
        });
        routes.Get("/agent", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content("<title>" + req.get_header_value("User-Agent") + "</title>",
                            "text/html");
        });
        routes.Get("/accept-encoding", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(req.has_header("Accept-Encoding") ? "<title>asked</title>"
                                                              : "<title>plain</title>",
                            "text/html");
        });
        routes.Get("/cookie-set", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("Set-Cookie", "session=1; Path=/");
            res.set_redirect("/cookie-check", 302);
        });
        routes.Get("/cookie-check", [](const httplib::Request& req, httplib::Response& res) {
            if (req.get_header_value("Cookie").find("session=1") == std::string::npos) {
                res.status = 403;
                return;
            }
            res.set_content("<title>已登录</title>", "text/html; charset=utf-8");
        });
        routes.Get("/huge", [](const httplib::Request&, httplib::Response& res) {
            std::string body = "<title>大页面</title>";
            body.resize(33 * 1024 * 1024, 'x');
            res.set_content(body, "text/html; charset=utf-8");
        });
        routes.Get("/index.php", [](const httplib::Request& req, httplib::Response& res) {
            // Echo the decoded url parameter, so the test sees what the server understood.
            std::string url = req.get_param_value("url");
            std::string escaped;
            for (const char c : url)
                escaped += c == '&' ? std::string("&amp;") : std::string(1, c);
            res.set_content("<input type=\"text\" name=\"shorturl\" value=\"" + escaped + "\"/>",
                            "text/html; charset=utf-8");
        });
        server_->Start();
    }

    static void TearDownTestSuite()
    {
        delete server_;
        server_ = nullptr;
    }

    static std::u16string At(const std::string& path) { return Address(server_->Url(path)); }

    static LoopbackServer* server_;
};

LoopbackServer* FetchPageTest::server_ = nullptr;

} // namespace

TEST_F(FetchPageTest, TitlesOfServedPages)
{
    struct Case
    {
        const char* path;
        std::u16string expected;
    } cases[] = {
        {"/gbk-meta", u"淘宝网"},
        {"/gbk-undeclared", u"淘宝网"},
        {"/utf8-header", u"淘宝网 & 天猫"},
        {"/redirect", u"淘宝网 & 天猫"},
        {"/missing", u""},
        {"/server-error", u""},
        {"/to-file", u""},
        {"/loop", u""},
        {"/agent", u"Internet Explorer 8.0"},
        {"/accept-encoding", u"plain"},
        {"/cookie-set", u"已登录"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Utf8(GetPageTitle(At(c.path))), Utf8(c.expected)) << c.path;
}

TEST_F(FetchPageTest, CookiesLastOnlyForOneCall)
{
    ASSERT_EQ(Utf8(GetPageTitle(At("/cookie-set"))), "已登录");
    EXPECT_EQ(GetPageTitle(At("/cookie-check")), u"");
}

TEST_F(FetchPageTest, AddressesThatCannotBeOpenedGiveEmptyText)
{
    const std::string hostAndPort = "127.0.0.1:" + std::to_string(server_->port());
    int closedPort = 0;
    {
        RawServer closed([](RawSocket, const std::atomic<bool>&) {});
        closedPort = closed.port();
    }
    const std::u16string addresses[] = {
        Address(hostAndPort + "/utf8-header"),
        Address("//" + hostAndPort + "/utf8-header"),
        Address("http://127.0.0.1:" + std::to_string(closedPort) + "/"),
        Address("file:///etc/passwd"),
        Address("ftp://" + hostAndPort + "/utf8-header"),
        Address("javascript:alert(1)"),
        std::u16string(u"http://") + Address(hostAndPort) + std::u16string(u"/utf8-header\0x", 14),
        u"",
    };
    for (const std::u16string& address : addresses)
        EXPECT_EQ(FetchPage(address), u"") << Utf8(address);
}

TEST_F(FetchPageTest, SchemeIsCaseInsensitive)
{
    EXPECT_EQ(Utf8(GetPageTitle(
                  Address("HTTP://127.0.0.1:" + std::to_string(server_->port()) + "/utf8-header"))),
              "淘宝网 & 天猫");
}

TEST_F(FetchPageTest, ShareRequestCarriesTheLinkAsUtf8)
{
    const std::u16string link = u"https://item.taobao.com/item.htm?id=1&店=旗舰店~+%";
    const std::u16string request =
        At("/index.php?c=share&a=index&title=&url=") + EncodeQueryValue(link, true);
    EXPECT_EQ(Utf8(GetShortUrl(request)), Utf8(link));
}

TEST_F(FetchPageTest, BodyPastTheSizeCapIsCutThere)
{
    const std::u16string page = FetchPage(At("/huge"));
    EXPECT_EQ(Utf8(page).size(), 32u * 1024 * 1024);
    EXPECT_EQ(Utf8(ReadTitle(page)), "大页面");
}

TEST(FetchPageStall, ServerThatStopsSendingIsAbandonedKeepingWhatArrived)
{
    RawServer server([](RawSocket client, const std::atomic<bool>& stopping) {
        RawServer::ReadRequest(client);
        RawServer::SendAll(client, "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                                   "Content-Length: 100000\r\n\r\n<title>部分</title>");
        RawServer::Wait(stopping, std::chrono::seconds(40));
    });
    const auto started = std::chrono::steady_clock::now();
    const std::u16string page = FetchPage(Address(server.Url("/")));
    const auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(Utf8(page), "<title>部分</title>");
    EXPECT_LT(elapsed, std::chrono::seconds(30)) << "a stalled transfer must be given up";
}

// A window that closes gives up on its requests: the one waiting on a silent server ends at once,
// and one asked for after that never reaches a server.
TEST(FetchPageCancelled, EndsAStalledTransferAtOnceAndStartsNoOther)
{
    std::atomic<int> connections = 0;
    RawServer silent([&](RawSocket client, const std::atomic<bool>& stopping) {
        ++connections;
        RawServer::HoldSilently(client, stopping);
    });

    Cancellation cancellation;
    std::chrono::steady_clock::time_point cancelledAt;
    std::chrono::steady_clock::time_point endedAt;
    std::u16string title = u"not yet";
    std::thread request([&] {
        title = GetPageTitle(Address(silent.Url("/item")), &cancellation);
        endedAt = std::chrono::steady_clock::now();
    });
    for (int waits = 0; waits < 500 && connections == 0; ++waits)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // past libcurl's own wake-up
    cancelledAt = std::chrono::steady_clock::now();
    cancellation.cancel();
    request.join();
    EXPECT_EQ(connections, 1);
    EXPECT_EQ(title, u"");
    EXPECT_LT(endedAt - cancelledAt, std::chrono::milliseconds(400));

    EXPECT_EQ(GetShortUrl(Address(silent.Url("/index.php?url=x")), &cancellation), u"");
    EXPECT_EQ(FetchPage(Address(silent.Url("/")), &cancellation), u"");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(connections, 1) << "a request started after it was given up";
}

// A fragment is the browser's own: neither the address asked for nor one a redirect names sends
// it on the wire.
TEST(FetchPageFragment, IsNeverSentInARequest)
{
    std::mutex mutex;
    std::vector<std::string> requestLines;
    RawServer server([&](RawSocket client, const std::atomic<bool>&) {
        const std::string request = RawServer::ReadRequest(client);
        bool first = false;
        {
            const std::lock_guard lock(mutex);
            requestLines.push_back(request.substr(0, request.find("\r\n")));
            first = requestLines.size() == 1;
        }
        RawServer::SendAll(client, first ? "HTTP/1.1 302 Found\r\nLocation: /next?b=2#there\r\n"
                                           "Content-Length: 0\r\nConnection: close\r\n\r\n"
                                         : "HTTP/1.1 200 OK\r\nContent-Type: text/html; "
                                           "charset=utf-8\r\nContent-Length: 21\r\n"
                                           "Connection: close\r\n\r\n<title>到了</title>");
    });
    EXPECT_EQ(Utf8(GetPageTitle(Address(server.Url("/item.htm?id=1#sku")))), "到了");
    const std::lock_guard lock(mutex);
    EXPECT_EQ(requestLines,
              (std::vector<std::string>{"GET /item.htm?id=1 HTTP/1.1", "GET /next?b=2 HTTP/1.1"}));
}
