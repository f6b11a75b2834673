// Every link answered with a short link is on disk: clients keep creating links while the
// service is killed with SIGKILL again and again, and after a last restart each answered link
// still leads where it did.

#include "RunningService.h"
#include "ShareClient.h"
#include "StoreFile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace {

TEST(ShareDurability, AnsweredLinksSurviveRepeatedKills)
{
    constexpr int Clients = 8;
    constexpr int Links = 5000;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Thousands of links from one address: no limit on creations here.
    RunningService service({"--create-rate", "0", "--create-ceiling", "0"});
    std::atomic<int> port = service.port();
    std::atomic<int> next = 0;
    std::atomic<int> finished = 0;
    std::mutex answeredMutex;
    std::map<std::string, std::string> answered; // link -> code

    std::vector<std::thread> clients;
    for (int c = 0; c < Clients; ++c) {
        clients.emplace_back([&] {
            std::optional<httplib::Client> client;
            int clientPort = 0;
            for (int i = next++; i < Links; i = next++) {
                const std::string link =
                    "https://item.taobao.com/item.htm?id=" + std::to_string(i) + "&spm=a1z10";
                while (std::chrono::steady_clock::now() < deadline) {
                    if (!client || clientPort != port) {
                        clientPort = port;
                        client.emplace("127.0.0.1", clientPort);
                        client->set_keep_alive(true);
                        client->set_url_encode(false);
                        client->set_connection_timeout(2);
                        client->set_read_timeout(5);
                    }
                    const auto created = client->Get(ShortenPath(link));
                    const std::string code =
                        created && created->status == 200
                            ? CodeOf(ShortUrlOf(created->body),
                                     "http://127.0.0.1:" + std::to_string(clientPort))
                            : std::string();
                    if (!code.empty()) {
                        const std::lock_guard lock(answeredMutex);
                        answered[link] = code;
                        break;
                    }
                    // Killed under the request, or not yet back: ask again.
                    client.reset();
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
            }
            ++finished;
        });
    }

    int kills = 0;
    std::size_t answeredAtKill = 0;
    while (finished < Clients && std::chrono::steady_clock::now() < deadline) {
        // Every half second, or sooner each time an eighth of the links is answered: a quick
        // machine makes them all within the first half second.
        const auto wake = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        while (finished < Clients && std::chrono::steady_clock::now() < wake) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const std::lock_guard lock(answeredMutex);
            if (answered.size() >= answeredAtKill + Links / 8)
                break;
        }
        if (finished == Clients)
            break;
        {
            const std::lock_guard lock(answeredMutex);
            answeredAtKill = answered.size();
        }
        service.process().Signal(SIGKILL);
        ASSERT_EQ(service.process().WaitForExit(std::chrono::seconds(10)), -SIGKILL);
        ++kills;
        service.Start();
        port = service.port();
    }
    for (auto& client : clients)
        client.join();

    EXPECT_EQ(answered.size(), static_cast<std::size_t>(Links)) << "in the time allowed";
    EXPECT_GE(kills, 3) << "the links were made before the kills could test them";

    service.process().Signal(SIGKILL);
    ASSERT_EQ(service.process().WaitForExit(std::chrono::seconds(10)), -SIGKILL);
    service.Start();
    auto client = service.Client();
    client.set_keep_alive(true);
    std::set<std::string> codes;
    int wrong = 0;
    for (const auto& [link, code] : answered) {
        codes.insert(code);
        const auto followed = client.Get("/" + code);
        if (!followed || followed->status != 302 || followed->get_header_value("Location") != link)
            ++wrong;
    }
    EXPECT_EQ(wrong, 0) << "of " << answered.size() << " answered links";
    EXPECT_EQ(codes.size(), answered.size());

    service.process().Signal(SIGTERM);
    EXPECT_EQ(service.process().WaitForExit(std::chrono::seconds(10)), 0);
    StoreFile store(service.database());
    EXPECT_EQ(store.Value("PRAGMA integrity_check"), "ok");
    EXPECT_GE(store.Links(), static_cast<long>(answered.size()));
    std::cout << "[          ] " << answered.size() << " links answered across " << kills
              << " kills\n";
}

} // namespace
