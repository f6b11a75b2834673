// The resolver process as the program sees it, with stand-ins that misbehave as a resolver can:
// silent, dead, answering too much or nonsense. Each must end in time, leave no process behind,
// and leave the way open for the next lookup.

#include "ProxyResolver.h"
#include "support/Children.h"
#include "support/LoopbackServer.h"
#include "support/ProxySettings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

using namespace GetLinks;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::string> Shell(const std::string& script)
{
    return {"/bin/sh", "-c", script};
}

struct BadResolver
{
    const char* name;
    const char* script;
};

class MisbehavingResolver : public testing::TestWithParam<BadResolver>
{};

} // namespace

TEST_P(MisbehavingResolver, IsEndedInTimeAndReaped)
{
    ProxyResolver resolver(Shell(GetParam().script));
    const auto start = Clock::now();
    EXPECT_FALSE(resolver.Ask("http://shop.example:80/", start + 1s));
    EXPECT_LT(Clock::now() - start, 1500ms);
    EXPECT_EQ(resolver.Process(), -1);
    for (const ChildProcess& child : Children())
        ADD_FAILURE() << "left behind: process " << child.pid << " in state " << child.state;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, MisbehavingResolver,
    testing::Values(
        BadResolver{"Silent", "sleep 30"}, BadResolver{"DiesAtOnce", "exit 3"},
        BadResolver{"DiesWhenAsked", "read line; kill -SEGV $$"},
        BadResolver{"AnswersWithoutEnd", "read line; while :; do printf 'http://a:1 '; done"},
        BadResolver{"AnswersAnOverlongLine",
                    "read line; head -c 5000 /dev/zero | tr '\\0' a; echo"},
        BadResolver{"AnswersControlCharacters", "read line; printf 'http://a:1\\001\\n'"},
        BadResolver{"AnswersTwoLines", "read line; printf 'direct://\\ndirect://\\n'"},
        BadResolver{"AnswersAHalfLineAndHangs", "read line; printf 'http://a:1'; sleep 30"}),
    [](const testing::TestParamInfo<BadResolver>& info) { return info.param.name; });

TEST(ProxyResolver, MissingProgramIsNoAnswer)
{
    ProxyResolver resolver({"/nonexistent/vantrel-proxy-resolver"});
    EXPECT_FALSE(resolver.Ask("http://shop.example:80/", Clock::now() + 1s));
    ProxyResolver nothing({});
    EXPECT_FALSE(nothing.Ask("http://shop.example:80/", Clock::now() + 1s));
}

// A fetch given up while a script still runs (the window was closed) must not wait for the
// lookup's time limit.
TEST(ProxyResolver, CancellationEndsALookupAtOnce)
{
    ProxyResolver resolver(Shell("read line; sleep 30"));
    Cancellation cancellation;
    std::thread closer([&] {
        std::this_thread::sleep_for(200ms);
        cancellation.cancel();
    });
    const auto start = Clock::now();
    EXPECT_FALSE(resolver.Ask("http://shop.example:80/", start + 3s, &cancellation));
    const auto took = Clock::now() - start;
    closer.join();
    EXPECT_LT(took, 500ms);
    EXPECT_EQ(resolver.Process(), -1);
    for (const ChildProcess& child : Children())
        ADD_FAILURE() << "left behind: process " << child.pid << " in state " << child.state;
}

TEST(ProxyResolver, KeepsOneProcessAndTakesAtMostEightEntries)
{
    ProxyResolver resolver(Shell("while read line; do i=0; while [ $i -lt 100 ]; do "
                                 "printf 'http://proxy:%d ' $i; i=$((i+1)); done; "
                                 "echo; done"));
    const auto first = resolver.Ask("http://a:80/", Clock::now() + 2s);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->size(), MaxProxyEntries);
    EXPECT_EQ(first->front(), "http://proxy:0");
    EXPECT_EQ(first->back(), "http://proxy:7");
    const pid_t process = resolver.Process();
    EXPECT_TRUE(resolver.Ask("http://b:80/", Clock::now() + 2s));
    EXPECT_EQ(resolver.Process(), process);
}

TEST(ProxyResolver, WhatItStartedEndsWithIt)
{
    const std::string file = testing::TempDir() + "resolver-helper-" + std::to_string(getpid());
    ProxyResolver resolver(Shell("sleep 30 & echo $! >" + file + "; sleep 30"));
    EXPECT_FALSE(resolver.Ask("http://a:80/", Clock::now() + 500ms));
    std::ifstream written(file);
    pid_t helper = 0;
    ASSERT_TRUE(written >> helper);
    std::remove(file.c_str());
    for (int i = 0; i < 100 && !Ended(helper); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(Ended(helper));
}

TEST(ProxyResolver, OneThatEndedWhileIdleIsReplacedWithoutLosingTheLookup)
{
    // Answers once, then ends: as a resolver does whose processor time ran out.
    ProxyResolver resolver(Shell("read line; echo direct://"));
    ASSERT_EQ(resolver.Ask("http://a:80/", Clock::now() + 2s),
              std::vector<std::string>{"direct://"});
    const pid_t first = resolver.Process();
    for (int i = 0; i < 100 && Children().front().state != 'Z'; ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(resolver.Ask("http://b:80/", Clock::now() + 2s),
              std::vector<std::string>{"direct://"});
    EXPECT_NE(resolver.Process(), first);
    EXPECT_EQ(Children().size(), 1u);
}

TEST(ProxyResolver, AfterAFailureTheNextLookupStartsAFreshOne)
{
    ProxyResolver resolver(Shell("read line; case $line in *slow*) sleep 30;; esac; "
                                 "echo direct://; sleep 30"));
    EXPECT_FALSE(resolver.Ask("http://slow:80/", Clock::now() + 300ms));
    EXPECT_EQ(resolver.Ask("http://quick:80/", Clock::now() + 2s),
              std::vector<std::string>{"direct://"});
}

// The resolver's processor time is limited lookup by lookup, so one that has served for long
// still answers: here a script that works 2.5 s for each of 24 lookups, a minute in all.
TEST(ProxyResolver, StillAnswersAfterAMinuteOfLookups)
{
    LoopbackServer origin;
    origin.server().Get("/busy.pac", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("function FindProxyForURL(url, host) {\n"
                        "  var end = Date.now() + 2500;\n"
                        "  while (Date.now() < end) {}\n"
                        "  return 'DIRECT';\n"
                        "}\n",
                        "application/x-ns-proxy-autoconfig");
    });
    origin.Start();
    ProxySettingsForTest settings;
    settings.Set("http_proxy", "pac+" + origin.Url("/busy.pac"));
    ProxyResolver resolver(ProxyResolver::FindInstalledCommand());
    pid_t first = -1;
    for (int lookup = 0; lookup < 24; ++lookup) {
        ASSERT_EQ(resolver.Ask("http://shop.example:80/", Clock::now() + 5s),
                  std::vector<std::string>{"direct://"})
            << "lookup " << lookup;
        if (lookup == 0)
            first = resolver.Process();
        EXPECT_EQ(resolver.Process(), first) << "lookup " << lookup;
    }
}
