// Hostile servers, one row each: what the page readers must give, and how soon.

#include "GetLinks.h"
#include "support/LoopbackServer.h"
#include "support/RawServer.h"
#include "support/Text.h"
#ifndef _WIN32
#include "support/TlsServer.h"
#endif

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

using namespace GetLinks;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t Cap = 32 * 1024 * 1024;
const std::string TitleHead = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n";

void Answer(RawSocket client, const std::string& head, const std::string& body)
{
    RawServer::ReadRequest(client);
    RawServer::SendAll(client, head + "\r\n" + body);
}

std::string Gzip(const std::string& data)
{
    z_stream stream{};
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, data.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

struct FaultRow
{
    const char* name;
    // What the server does with each connection.
    RawServer::Handler serve;
    // What GetPageTitle must give, and how long it may take at most.
    std::u16string title;
    std::chrono::seconds bound;
};

const FaultRow Rows[] = {
    {"AcceptsAndNeverAnswers",
     [](RawSocket client, const std::atomic<bool>& stopping) {
         RawServer::ReadRequest(client);
         RawServer::Wait(stopping, 70s);
     },
     u"", 25s},
    {"DripsAByteASecond",
     [](RawSocket client, const std::atomic<bool>& stopping) {
         RawServer::ReadRequest(client);
         if (!RawServer::SendAll(client, TitleHead + "\r\n<title>慢</title>"))
             return;
         for (int i = 0; i < 90 && !stopping; ++i) {
             if (!RawServer::SendAll(client, "x"))
                 return;
             RawServer::Wait(stopping, 1s);
         }
     },
     u"慢", 65s},
    {"EndlessBody",
     [](RawSocket client, const std::atomic<bool>& stopping) {
         RawServer::ReadRequest(client);
         if (!RawServer::SendAll(client, TitleHead + "\r\n<title>无尽</title>"))
             return;
         const std::string chunk(64 * 1024, 'x');
         // Bounded: well past the cap, then the server gives up on its own.
         for (int i = 0; i < 2048 && !stopping; ++i) {
             if (!RawServer::SendAll(client, chunk))
                 return;
         }
     },
     u"无尽", 15s},
    {"ResetMidBody",
     [](RawSocket client, const std::atomic<bool>&) {
         Answer(client, TitleHead + "Content-Length: 100000\r\n", "<title>半截</title><p>");
         std::this_thread::sleep_for(200ms);
         RawServer::ResetOnClose(client);
     },
     u"半截", 10s},
    {"RedirectLoop",
     [](RawSocket client, const std::atomic<bool>&) {
         Answer(client, "HTTP/1.1 302 Found\r\nLocation: /again\r\nContent-Length: 0\r\n", "");
     },
     u"", 10s},
    {"RedirectToFile",
     [](RawSocket client, const std::atomic<bool>&) {
         Answer(client,
                "HTTP/1.1 302 Found\r\nLocation: file:///etc/passwd\r\nContent-Length: 0\r\n", "");
     },
     u"", 10s},
    {"RedirectToFtp",
     [](RawSocket client, const std::atomic<bool>&) {
         Answer(client,
                "HTTP/1.1 301 Moved\r\nLocation: ftp://127.0.0.1/title.html\r\n"
                "Content-Length: 0\r\n",
                "");
     },
     u"", 10s},
    {"ServerErrorWithTitle",
     [](RawSocket client, const std::atomic<bool>&) {
         const std::string body = "<title>服务器错误</title>";
         Answer(client,
                "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/html; charset=utf-8\r\n"
                "Content-Length: " +
                    std::to_string(body.size()) + "\r\n",
                body);
     },
     u"", 10s},
    {"EmptyOk",
     [](RawSocket client, const std::atomic<bool>&) {
         Answer(client, TitleHead + "Content-Length: 0\r\n", "");
     },
     u"", 10s},
    {"NulAndInvalidBytesInDeclaredCharset",
     [](RawSocket client, const std::atomic<bool>&) {
         // An invalid byte, a NUL (taken out of the title), and a sequence cut short by the
         // next tag (one U+FFFD for it)
         const char raw[] = "<title>a\0b\xFF"
                            "c\xE4\xB8</title>";
         const std::string body(raw, sizeof raw - 1);
         Answer(client,
                "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n",
                body);
     },
     u"ab\uFFFDc\uFFFD", 10s},
    {"GzipBombPastTheCap",
     [](RawSocket client, const std::atomic<bool>&) {
         static const std::string bomb =
             Gzip("<title>压缩</title>" + std::string(Cap + 16 * 1024 * 1024, ' '));
         Answer(client,
                TitleHead + "Content-Encoding: gzip\r\nContent-Length: " +
                    std::to_string(bomb.size()) + "\r\n",
                bomb);
     },
     // Compressing the bomb (at the first request) and reading it back takes seconds under the
     // sanitizers on a busy machine; the bound still lies well inside the 60 s fetch limit.
     u"压缩", 30s},
    {"HundredKiBOfHeaders",
     [](RawSocket client, const std::atomic<bool>&) {
         std::string head = TitleHead;
         for (int i = 0; i < 1024; ++i)
             head += "X-Filler-" + std::to_string(i) + ": " + std::string(88, 'h') + "\r\n";
         const std::string body = "<title>头很大</title>";
         Answer(client, head + "Content-Length: " + std::to_string(body.size()) + "\r\n", body);
     },
     u"头很大", 10s},
};

void PrintTo(const FaultRow& row, std::ostream* out)
{
    *out << row.name;
}

class FaultTable : public testing::TestWithParam<FaultRow>
{};

} // namespace

TEST_P(FaultTable, GivesItsResultWithinItsBound)
{
    const FaultRow& row = GetParam();
    RawServer server(row.serve);
    const auto started = std::chrono::steady_clock::now();
    const std::u16string title = GetPageTitle(Address(server.Url("/item.htm")));
    const auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(Utf8(title), Utf8(row.title));
    EXPECT_LT(elapsed, row.bound);
}

INSTANTIATE_TEST_SUITE_P(HostileServers, FaultTable, testing::ValuesIn(Rows),
                         [](const testing::TestParamInfo<FaultRow>& info) {
                             return std::string(info.param.name);
                         });

TEST(FaultTableHuge, TitleOfOneMebibyteComesWhole)
{
    const std::string title(1024 * 1024, 'T');
    RawServer server([&](RawSocket client, const std::atomic<bool>&) {
        const std::string body = "<title>" + title + "</title>";
        Answer(client, TitleHead + "Content-Length: " + std::to_string(body.size()) + "\r\n", body);
    });
    EXPECT_EQ(GetPageTitle(Address(server.Url("/"))), std::u16string(title.begin(), title.end()));
}

// Windows checks certificates in Schannel; Wine accepts any, so this runs on Linux only.
#ifndef _WIN32
TEST(FaultTableTls, SelfSignedCertificateIsRefused)
{
    TlsServer server("IP:127.0.0.1");
    server.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<title>自签名</title>", "text/html; charset=utf-8");
    });
    server.Start();

    // The server does serve the page to a client that skips the check...
    httplib::SSLClient unchecked("127.0.0.1", server.port());
    unchecked.enable_server_certificate_verification(false);
    const auto answer = unchecked.Get("/");
    EXPECT_TRUE(answer && answer->status == 200);
    // ...but the link services check certificates and get nothing.
    EXPECT_EQ(GetPageTitle(Address(server.Url("/"))), u"");
}
#endif
