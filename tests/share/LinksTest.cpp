// Short links made through the running service on either store: under the public URL it was
// given, and one code for a link many clients ask for at once. Their answers one by one are the
// handler's tests'.

#include "RunningService.h"
#include "ShareClient.h"
#include "TestStore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

namespace {

// Runs each test body once per store kind. The store is a member, so it outlives the
// RunningService that a test body makes on its address.
class ShareLinks : public testing::TestWithParam<StoreKind>
{
protected:
    TestStore store{GetParam()};
};

INSTANTIATE_TEST_SUITE_P(, ShareLinks, testing::Values(StoreKind::Sqlite, StoreKind::Postgres),
                         StoreKindName);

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

} // namespace
