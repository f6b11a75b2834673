// The operator's commands and the click counts against running services, for what only
// processes show: a disable from the command line reaches a running service (and each of two
// sharing PostgreSQL) within a second, the codes it keeps in memory included, and an enable
// brings the redirect back; the clicks counted are all written on SIGTERM, all but the last
// second's on kill -9, and two instances' add up.

#include "RunningService.h"
#include "ShareClient.h"
#include "TestStore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>

namespace {

using namespace std::chrono;

constexpr const char* Firefox =
    "Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0";

struct Ran
{
    int status;
    std::string output;
};

// `vantrel-share links ARGUMENTS... --database STORE`, as the operator runs it.
Ran Links(std::vector<std::string> arguments, const std::string& store)
{
    arguments.insert(arguments.begin(), "links");
    arguments.push_back("--database");
    arguments.push_back(store);
    ServiceProcess command(arguments);
    const auto status = command.WaitForExit(seconds(30));
    return {status.value_or(-1000), command.Output()};
}

// The clicks of `code` the store holds, as `links show` says.
long StoredClicks(const std::string& code, const std::string& store)
{
    const Ran shown = Links({"show", code}, store);
    std::smatch match;
    if (shown.status != 0 ||
        !std::regex_search(shown.output, match, std::regex("\nclicks   ([0-9]+)\n")))
        throw std::runtime_error("links show: " + shown.output);
    return std::stol(match[1]);
}

int StatusOfGet(const RunningService& service, const std::string& path)
{
    auto client = service.Client();
    const auto answer = client.Get(path, {{"User-Agent", Firefox}});
    return answer ? answer->status : 0;
}

// How long until every service answers `status` for `code`; a minute when one never does.
milliseconds UntilAllAnswer(const std::vector<RunningService*>& services, const std::string& code,
                            int status)
{
    const auto start = steady_clock::now();
    while (steady_clock::now() - start < seconds(60)) {
        bool all = true;
        for (RunningService* service : services)
            all = all && StatusOfGet(*service, "/" + code) == status;
        if (all)
            return duration_cast<milliseconds>(steady_clock::now() - start);
        std::this_thread::sleep_for(milliseconds(10));
    }
    return minutes(1);
}

std::string Shorten(const RunningService& service, int id)
{
    auto client = service.Client();
    const auto created =
        client.Get(ShortenPath("https://item.taobao.com/item.htm?id=" + std::to_string(id)));
    return created ? CodeOf(ShortUrlOf(created->body), service.base()) : "";
}

// `clicks` clicks on `code`, each from a client of its own behind the trusted proxy.
void Click(const RunningService& service, const std::string& code, int first, int clicks)
{
    auto client = service.Client();
    client.set_keep_alive(true);
    for (int i = first; i < first + clicks; ++i) {
        const std::string address = "10." + std::to_string(i / 65536 % 256) + "." +
                                    std::to_string(i / 256 % 256) + "." + std::to_string(i % 256);
        const auto answer =
            client.Get("/" + code, {{"User-Agent", Firefox}, {"X-Forwarded-For", address}});
        if (!answer || answer->status != 302)
            throw std::runtime_error("a click was not redirected");
    }
}

TEST(ShareLinksService, ADisableReachesTheRunningServiceWithinASecondAndAnEnableUndoesIt)
{
    RunningService service;
    const std::string store = "sqlite:" + service.database().string();
    const std::string code = Shorten(service, 1);
    ASSERT_FALSE(code.empty());
    ASSERT_EQ(StatusOfGet(service, "/" + code), 302); // kept in memory from now on

    const Ran disabled = Links({"disable", code, "--reason", "reported as a scam"}, store);
    ASSERT_EQ(disabled.status, 0) << disabled.output;
    EXPECT_NE(disabled.output.find("vantrel-share: notice: code " + code +
                                   " disabled: reported as a scam\n"),
              std::string::npos)
        << disabled.output;
    EXPECT_LT(UntilAllAnswer({&service}, code, 410), milliseconds(1000));

    const Ran enabled = Links({"enable", code}, store);
    ASSERT_EQ(enabled.status, 0) << enabled.output;
    EXPECT_NE(enabled.output.find("vantrel-share: notice: code " + code + " enabled\n"),
              std::string::npos)
        << enabled.output;
    EXPECT_LT(UntilAllAnswer({&service}, code, 302), milliseconds(1000));
    // The service's own log says nothing of it: the command said it once.
    EXPECT_EQ(service.process().Output().find("notice"), std::string::npos)
        << service.process().Output();
}

TEST(ShareLinksService, EveryClickIsWrittenOnSigterm)
{
    RunningService service({"--trusted-proxy", "127.0.0.1"});
    const std::string store = "sqlite:" + service.database().string();
    const std::string code = Shorten(service, 1);
    ASSERT_FALSE(code.empty());
    constexpr int Clicks = 500;
    std::vector<std::thread> clients;
    for (int c = 0; c < 4; ++c)
        clients.emplace_back([&, c] { Click(service, code, c * Clicks / 4, Clicks / 4); });
    for (auto& client : clients)
        client.join();
    service.process().Signal(SIGTERM);
    ASSERT_EQ(service.process().WaitForExit(seconds(20)), 0) << service.process().Output();
    EXPECT_EQ(StoredClicks(code, store), Clicks);
}

TEST(ShareLinksService, KillingTheServiceLosesAtMostTheLastSecondsClicks)
{
    RunningService service({"--trusted-proxy", "127.0.0.1"});
    const std::string store = "sqlite:" + service.database().string();
    const std::string code = Shorten(service, 1);
    ASSERT_FALSE(code.empty());
    // Clicks for a while, each one's answer noted with its time; then the kill, mid-stream.
    std::vector<steady_clock::time_point> answered;
    std::atomic<bool> stop = false;
    std::thread clicking([&] {
        auto client = service.Client();
        client.set_keep_alive(true);
        for (int i = 0; !stop && i < 1000000; ++i) {
            const std::string address = "10." + std::to_string(i / 65536 % 256) + "." +
                                        std::to_string(i / 256 % 256) + "." +
                                        std::to_string(i % 256);
            const auto answer =
                client.Get("/" + code, {{"User-Agent", Firefox}, {"X-Forwarded-For", address}});
            if (!answer)
                break;
            if (answer->status == 302)
                answered.push_back(steady_clock::now());
            std::this_thread::sleep_for(milliseconds(2));
        }
    });
    std::this_thread::sleep_for(milliseconds(2500));
    const auto killed = steady_clock::now();
    service.process().Signal(SIGKILL);
    stop = true;
    clicking.join();
    ASSERT_EQ(service.process().WaitForExit(seconds(10)), -SIGKILL);

    const long sent = static_cast<long>(answered.size());
    const long lastSecond = static_cast<long>(std::count_if(
        answered.begin(), answered.end(), [&](auto at) { return at > killed - seconds(1); }));
    const long stored = StoredClicks(code, store);
    ASSERT_GT(sent, 200);
    EXPECT_LE(stored, sent);
    EXPECT_GE(stored, sent - lastSecond)
        << sent << " sent, " << lastSecond << " in the last second";
}

TEST(ShareLinksService, TwoInstancesOnPostgresFollowTheCommandsAndTheirClicksAddUp)
{
    TestStore store(StoreKind::Postgres);
    RunningService first(store.address(), {"--trusted-proxy", "127.0.0.1"});
    RunningService second(store.address(), {"--trusted-proxy", "127.0.0.1"});
    const std::string code = Shorten(first, 1);
    ASSERT_FALSE(code.empty());
    ASSERT_EQ(StatusOfGet(first, "/" + code), 302);
    ASSERT_EQ(StatusOfGet(second, "/" + code), 302);

    const Ran disabled = Links({"disable", code, "--reason", "phishing"}, store.address());
    ASSERT_EQ(disabled.status, 0) << disabled.output;
    EXPECT_LT(UntilAllAnswer({&first, &second}, code, 410), milliseconds(1000));
    const Ran enabled = Links({"enable", code, "--reason", "reviewed"}, store.address());
    ASSERT_EQ(enabled.status, 0) << enabled.output;
    EXPECT_LT(UntilAllAnswer({&first, &second}, code, 302), milliseconds(1000));

    // The same clients on both: each instance counts its own, and the store adds them.
    std::thread one([&] { Click(first, code, 0, 300); });
    std::thread two([&] { Click(second, code, 0, 200); });
    one.join();
    two.join();
    for (RunningService* service : {&first, &second}) {
        service->process().Signal(SIGTERM);
        ASSERT_EQ(service->process().WaitForExit(seconds(20)), 0) << service->process().Output();
    }
    // The four redirects of the 302 checks above counted too, one per instance and agent.
    EXPECT_EQ(StoredClicks(code, store.address()), 500 + 2);
}

} // namespace
