// What counting a click adds to a redirect, beside what a redirect of a recent code costs
// already (its RecentCodes lookup), on 1 to 4 threads at once: whether a browser's user agent
// is a robot's, whether the click repeats one within ten minutes (a new client each time, the
// dearer case: the table grows and is trimmed), and adding it to the day's count.

#include "ClickCounts.h"
#include "ClickFilter.h"
#include "RecentCodes.h"
#include "RepeatClicks.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

constexpr const char* Chrome = "Mozilla/5.0 (Linux; Android 13; V2227A Build/TP1A.220624.014; "
                               "wv) AppleWebKit/537.36 (KHTML, like Gecko) Version/4.0 "
                               "Chrome/107.0.5304.141 Mobile Safari/537.36 XWEB/5023 "
                               "MicroMessenger/8.0.40.2420(0x28002837) WeChat/arm64 Weixin "
                               "NetType/WIFI Language/zh_CN ABI/arm64";

Share::RecentCodes& Recent()
{
    static Share::RecentCodes recent;
    static const bool filled = [] {
        recent.remember("Ab3dE7x", "https://item.taobao.com/item.htm?id=520144");
        return true;
    }();
    (void)filled;
    return recent;
}

void RecentCodeLookup(benchmark::State& state)
{
    Share::RecentCodes& recent = Recent();
    for (auto _ : state)
        benchmark::DoNotOptimize(recent.find("Ab3dE7x"));
}
BENCHMARK(RecentCodeLookup)->ThreadRange(1, 4)->UseRealTime();

void RobotCheck(benchmark::State& state)
{
    static const Share::NonHumanAgents robots = Share::NonHumanAgents::BuiltIn();
    for (auto _ : state)
        benchmark::DoNotOptimize(Share::WhyNotCounted({"GET", Chrome, "", ""}, robots));
}
BENCHMARK(RobotCheck)->ThreadRange(1, 4)->UseRealTime();

void CountClick(benchmark::State& state)
{
    static const Share::NonHumanAgents robots = Share::NonHumanAgents::BuiltIn();
    static Share::RepeatClicks repeats(100000);
    static Share::ClickCounts counts(100000);
    const auto now = std::chrono::system_clock::now();
    const auto day = std::chrono::floor<std::chrono::days>(now);
    std::string client = "203.0." + std::to_string(state.thread_index()) + ".";
    const std::size_t prefix = client.size();
    unsigned next = 0;
    for (auto _ : state) {
        client.resize(prefix);
        client += std::to_string(next++ % 50000);
        if (!Share::WhyNotCounted({"GET", Chrome, "", ""}, robots) &&
            !repeats.isRepeat(client, Chrome, "Ab3dE7x", now))
            counts.add("Ab3dE7x", day);
    }
    if (state.thread_index() == 0)
        benchmark::DoNotOptimize(counts.take());
}
BENCHMARK(CountClick)->ThreadRange(1, 8)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
