// Making short links and following them: the page the window reads, the redirect, and one code
// for each link however it is written; on either store.

#include "RunningService.h"
#include "ShareClient.h"
#include "TestStore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <set>
#include <thread>

namespace {

// The code at the end of a short link under `base`; empty when it is not one.
std::string CodeOf(const std::optional<std::string>& shortUrl, const std::string& base)
{
    // Static, so the pattern is compiled once; the language makes that initialisation safe for the
    // threads that call this at the same time. `regex_match` needs the whole string to fit, so
    // seven good characters followed by anything else give an empty code.
    static const std::regex Code("[0-9A-Za-z]{7}");
    // The slash is part of the test, which keeps `substr` below in range and rejects a base that
    // merely begins the same way, such as port 80 against port 8080.
    if (!shortUrl || !shortUrl->starts_with(base + "/"))
        return {};
    const std::string code = shortUrl->substr(base.size() + 1);
    return std::regex_match(code, Code) ? code : std::string();
}

// Runs each test body once per store kind. The store is a member, so it outlives the
// RunningService that a test body makes on its address.
class ShareLinks : public testing::TestWithParam<StoreKind>
{
protected:
    TestStore store{GetParam()};
};

INSTANTIATE_TEST_SUITE_P(, ShareLinks, testing::Values(StoreKind::Sqlite, StoreKind::Postgres),
                         StoreKindName);

TEST_P(ShareLinks, ShortLinkLeadsToTheLinkAsSerialised)
{
    RunningService service(store.address(), {});
    auto client = service.Client();
    const std::string link = "https://item.taobao.com/item.htm?id=520&title=好 物";
    // The space becomes %20 and each of the two characters its three UTF-8 bytes: 好 is E5 A5 BD, 物
    // is E7 89 A9. The ASCII part stays as it was.
    const std::string serialised =
        "https://item.taobao.com/item.htm?id=520&title=%E5%A5%BD%20%E7%89%A9";

    const auto created = client.Get(ShortenPath(link));
    ASSERT_TRUE(created);
    EXPECT_EQ(created->status, 200);
    EXPECT_EQ(created->get_header_value("Content-Type"), "text/html; charset=utf-8");
    const std::string code = CodeOf(ShortUrlOf(created->body), service.base());
    ASSERT_FALSE(code.empty()) << created->body;

    // Read as raw bytes, so that a header can be matched as a whole line, with a line end on both
    // sides and nothing added after its value.
    for (const char* method : {"GET", "HEAD"}) {
        SCOPED_TRACE(method);
        const std::string response =
            RawExchange(service.port(), std::string(method) + " /" + code +
                                            " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(StatusOf(response), 302);
        EXPECT_NE(response.find("\r\nLocation: " + serialised + "\r\n"), std::string::npos)
            << response;
        EXPECT_NE(response.find("\r\nCache-Control: private, max-age=90\r\n"), std::string::npos);
    }

    // The same link, as typed again or written otherwise, keeps its code; another gets its own.
    for (const std::string& same :
         {link, std::string("HTTPS://Item.TaoBao.com:443/item.htm?id=520&title=好 物"),
          std::string("  https://item.taobao.com/./item.htm?id=520&title=好 物#reviews ")}) {
        // The spellings differ in the case of scheme and host, the default port 443, a "./"
        // segment, a fragment and outer spaces. None of these may lead to a second code.
        const auto again = client.Get(ShortenPath(same));
        ASSERT_TRUE(again);
        EXPECT_EQ(CodeOf(ShortUrlOf(again->body), service.base()), code) << same;
    }
    const auto other = client.Get(ShortenPath("https://shop.tmall.com/"));
    ASSERT_TRUE(other);
    const std::string otherCode = CodeOf(ShortUrlOf(other->body), service.base());
    EXPECT_FALSE(otherCode.empty());
    EXPECT_NE(otherCode, code);
    // Five creations in all: four spellings of one link and one of another, so two links are
    // stored.
    EXPECT_EQ(store.Links(), 2);
}

TEST_P(ShareLinks, UnknownCodeIsNotFound)
{
    RunningService service(store.address(), {});
    auto client = service.Client();
    const auto created = client.Get(ShortenPath("https://tb.cn/x"));
    ASSERT_TRUE(created);
    std::string code = CodeOf(ShortUrlOf(created->body), service.base());
    // Must stop here when empty, since the next step writes to the first character.
    ASSERT_FALSE(code.empty());
    // One character changed: a code of the right form that no link has.
    code[0] = code[0] == 'a' ? 'b' : 'a';
    const auto missing = client.Get("/" + code);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    EXPECT_FALSE(missing->has_header("Location"));
    EXPECT_NE(missing->body.find("没有这个短链接"), std::string::npos);
}

TEST_P(ShareLinks, PublicUrlIsTheBaseOfShortLinks)
{
    // Given with a capital in the host and a slash at the end; short links are expected under the
    // lower-case host with a single slash. A doubled slash would leave "/" before the code and
    // CodeOf would return empty.
    RunningService service(store.address(), {"--public-url", "https://S.Vantrel.example/s/"});
    auto client = service.Client();
    const auto created = client.Get(ShortenPath("https://www.1688.com/"));
    ASSERT_TRUE(created);
    EXPECT_FALSE(CodeOf(ShortUrlOf(created->body), "https://s.vantrel.example/s").empty())
        << created->body;
}

// Lets 16 clients race to create the same link: whichever request comes first, the others must get
// its code and not add a link of their own.
TEST_P(ShareLinks, ClientsAskingForOneNewLinkAtOnceGetOneCode)
{
    RunningService service(store.address(), {});
    constexpr int Clients = 16;
    std::atomic<int> ready = 0;
    // Sized before the threads start, so each writes only its own element and no lock is needed;
    // the elements are read after the joins.
    std::vector<std::string> codes(Clients);
    std::vector<std::thread> threads;
    for (int i = 0; i < Clients; ++i) {
        threads.emplace_back([&, i] {
            auto client = service.Client();
            // Together with the loop below this is a starting gate: a thread announces itself,
            // then yields until all 16 have, so that the requests overlap as far as possible.
            ++ready;
            // Bounded: the threads start within moments of each other.
            for (int spin = 0; ready < Clients && spin < 200000; ++spin)
                std::this_thread::yield();
            // A failed request leaves its element empty. That shows up later as an empty first
            // code or as a second value in the set.
            if (const auto created =
                    client.Get(ShortenPath("https://detail.tmall.com/item.htm?id=7")))
                codes[static_cast<std::size_t>(i)] =
                    CodeOf(ShortUrlOf(created->body), service.base());
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_FALSE(codes.front().empty());
    EXPECT_EQ(std::set<std::string>(codes.begin(), codes.end()).size(), 1U);
    EXPECT_EQ(store.Links(), 1);
}

// Percent-encoded line breaks and NULs stay encoded all the way into the Location header; the raw
// bytes of the answer have no control but the line ends.
TEST_P(ShareLinks, EncodedControlsNeverReachAHeaderRaw)
{
    RunningService service(store.address(), {});
    auto client = service.Client();
    // Upper and lower case escapes are both tried, and the header is compared with the link as
    // written, so even the case of "%0d" has to survive.
    for (const std::string link : {"https://item.taobao.com/a%0D%0ASet-Cookie:%20x=1",
                                   "https://item.taobao.com/?q=%0d%0aLocation:%20http://evil/%00",
                                   "https://item.taobao.com/%0A%0A%3Cscript%3E"}) {
        SCOPED_TRACE(link);
        const auto created = client.Get(ShortenPath(link));
        ASSERT_TRUE(created);
        ASSERT_EQ(created->status, 200);
        const std::string code = CodeOf(ShortUrlOf(created->body), service.base());
        ASSERT_FALSE(code.empty());

        const std::string response = RawExchange(
            service.port(), "GET /" + code + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        ASSERT_EQ(StatusOf(response), 302) << response;
        // The cut also drops the last header's own line end, so the search below finds Location
        // only when another header follows it.
        const std::string head = response.substr(0, response.find("\r\n\r\n"));
        EXPECT_NE(head.find("\r\nLocation: " + link + "\r\n"), std::string::npos) << head;
        // Only complete CR LF pairs go; a lone CR or LF stays and fails the range check below.
        std::string withoutLineEnds = std::regex_replace(head, std::regex("\r\n"), "");
        for (const char c : withoutLineEnds) {
            // Plain char may be signed, which would make bytes from 0x80 up negative; as unsigned
            // they compare as 128 to 255 and are reported so.
            const auto byte = static_cast<unsigned char>(c);
            EXPECT_TRUE(byte >= 0x20 && byte < 0x7F) << "byte " << int(byte) << " in " << head;
        }
    }
}

// A link changed in the store behind the service's back is not trusted into a header either.
TEST_P(ShareLinks, ALinkChangedInTheStoreNeverSplitsTheHead)
{
    RunningService service(store.address(), {});
    auto client = service.Client();
    const auto created = client.Get(ShortenPath("https://item.taobao.com/item.htm?id=3"));
    ASSERT_TRUE(created);
    const std::string code = CodeOf(ShortUrlOf(created->body), service.base());
    ASSERT_FALSE(code.empty());
    // Both statements put a real CR LF into the stored link, past the checks made at creation.
    // They differ because SQLite's char() takes several code points while PostgreSQL's chr() takes
    // one, and in how the parameter is written.
    store.Value(store.kind() == StoreKind::Sqlite
                    ? "UPDATE links SET link = 'https://item.taobao.com/' || char(13, 10) || "
                      "'Set-Cookie: session=forged' WHERE code = ?1"
                    : "UPDATE links SET link = 'https://item.taobao.com/' || chr(13) || chr(10) "
                      "|| 'Set-Cookie: session=forged' WHERE code = $1",
                code);

    const std::string response = RawExchange(
        service.port(), "GET /" + code + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    // The code exists, so this is no 404: a stored link unfit for a header counts as a failure of
    // the store, and no part of it may appear in the head or the body.
    EXPECT_EQ(StatusOf(response), 503) << response;
    EXPECT_EQ(response.find("Set-Cookie"), std::string::npos) << response;
}

} // namespace
