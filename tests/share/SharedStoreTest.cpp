// Two instances on one PostgreSQL database, as behind a load balancer: clients asking both for the
// same new links at the same moments get one code per link, and every code leads where it should
// through either instance.

#include "RunningService.h"
#include "ShareClient.h"
#include "TestStore.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <thread>

namespace {

TEST(ShareSharedStore, TwoInstancesGiveEachLinkOneCodeAndFollowEachOthersCodes)
{
    constexpr int Clients = 16;
    constexpr int Links = 500;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    TestStore store(StoreKind::Postgres);
    // Thousands of links from one address: no limit on creations here.
    RunningService first(store.address(), {"--create-rate", "0", "--create-ceiling", "0"});
    RunningService second(store.address(), {"--create-rate", "0", "--create-ceiling", "0"});
    RunningService* const instances[] = {&first, &second};

    // Every client asks for every link in the same order, half of them through each instance, so
    // the same new link reaches both at once again and again.
    std::vector<std::vector<std::string>> codes(Clients, std::vector<std::string>(Links));
    std::vector<std::thread> threads;
    for (int c = 0; c < Clients; ++c) {
        threads.emplace_back([&, c] {
            auto client = instances[c % 2]->Client();
            client.set_keep_alive(true);
            for (int i = 0; i < Links && std::chrono::steady_clock::now() < deadline; ++i) {
                const std::string link =
                    "https://item.taobao.com/item.htm?id=" + std::to_string(900000 + i);
                const auto created = client.Get(ShortenPath(link));
                if (!created || created->status != 200)
                    continue;
                codes[c][i] = CodeOf(ShortUrlOf(created->body), instances[c % 2]->base());
            }
        });
    }
    for (auto& thread : threads)
        thread.join();

    int split = 0;
    int missing = 0;
    std::map<std::string, int> linkOfCode;
    for (int i = 0; i < Links; ++i) {
        std::set<std::string> answers;
        for (int c = 0; c < Clients; ++c) {
            if (codes[c][i].empty())
                ++missing;
            else
                answers.insert(codes[c][i]);
        }
        if (answers.size() != 1)
            ++split;
        else
            linkOfCode.emplace(*answers.begin(), i);
    }
    EXPECT_EQ(missing, 0) << "creations not answered with a short link";
    EXPECT_EQ(split, 0) << "links with more than one code";
    EXPECT_EQ(linkOfCode.size(), static_cast<std::size_t>(Links)) << "codes shared by links";
    EXPECT_EQ(store.Links(), Links);

    int wrong = 0;
    for (RunningService* instance : instances) {
        auto client = instance->Client();
        client.set_keep_alive(true);
        for (const auto& [code, i] : linkOfCode) {
            const auto followed = client.Get("/" + code);
            if (!followed || followed->status != 302 ||
                followed->get_header_value("Location") !=
                    "https://item.taobao.com/item.htm?id=" + std::to_string(900000 + i))
                ++wrong;
        }
    }
    EXPECT_EQ(wrong, 0) << "redirects that went wrong, of " << 2 * linkOfCode.size();
}

} // namespace
