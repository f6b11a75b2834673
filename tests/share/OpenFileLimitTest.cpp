// The open-file limit raised for the connections, on this test process's own limits, put back
// after each test.

#include "OpenFileLimit.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <fstream>
#include <string>

namespace {

class ShareOpenFileLimit : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &original_), 0); }
    // The limits belong to the whole process, so a change left behind would reach the tests after
    // it. Putting them back needs no privilege, since the tests here never lower the hard limit.
    void TearDown() override { setrlimit(RLIMIT_NOFILE, &original_); }

    static rlimit Now()
    {
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        return limit;
    }
    // The most any process may have.
    static std::uint64_t SystemMost()
    {
        std::ifstream file("/proc/sys/fs/nr_open");
        // Stays 0 when the file cannot be read: the second test then fails on its ASSERT_GT and
        // the third skips.
        std::uint64_t most = 0;
        file >> most;
        return most;
    }

    // Whether this process may raise hard limits (CAP_SYS_RESOURCE, bit 24).
    static bool MayRaiseHardLimits()
    {
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);) {
            // The mask is hexadecimal and follows the seven characters of "CapEff:". For example,
            // 0000000001000000 shifted right by 24 leaves 1, so the capability is there.
            if (line.starts_with("CapEff:"))
                return (std::stoull(line.substr(7), nullptr, 16) >> 24 & 1) != 0;
        }
        return false;
    }

    rlimit original_{};
};

TEST_F(ShareOpenFileLimit, RaisesTheSoftLimitAndNeverLowersIt)
{
    if (original_.rlim_max != RLIM_INFINITY && original_.rlim_max < 2000)
        GTEST_SKIP() << "the hard limit here is below 2000";
    // A soft limit of 256 makes the raise to 2000 a real one whatever the process started with.
    // The hard limit stays, as lowering it could not be undone without privilege.
    rlimit low{256, original_.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    EXPECT_EQ(Share::RaiseOpenFileLimitTo(2000), 2000U);
    EXPECT_EQ(Now().rlim_cur, 2000U);
    EXPECT_EQ(Share::RaiseOpenFileLimitTo(100), 2000U);
    EXPECT_EQ(Now().rlim_cur, 2000U);
    EXPECT_EQ(Now().rlim_max, original_.rlim_max);
}

TEST_F(ShareOpenFileLimit, SaysWhenItCannotHaveWhatIsWanted)
{
    const std::uint64_t most = SystemMost();
    ASSERT_GT(most, 0U);
    if (original_.rlim_max == RLIM_INFINITY)
        GTEST_SKIP() << "no hard limit here";
    // setrlimit refuses a soft limit above the hard one, so a hard limit below 256 is itself the
    // start.
    rlimit low{std::min<rlim_t>(256, original_.rlim_max), original_.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    // More than the system gives anyone, root included: as far as the hard limit goes.
    const std::uint64_t got = Share::RaiseOpenFileLimitTo(most + 1);
    EXPECT_LT(got, most + 1);
    EXPECT_EQ(got, original_.rlim_max);
    EXPECT_EQ(Now().rlim_cur, original_.rlim_max);
    EXPECT_EQ(Share::ConnectionsWithin(got) + Share::SpareDescriptors, got);
}

TEST_F(ShareOpenFileLimit, RaisesTheHardLimitWhereItMay)
{
    const std::uint64_t most = SystemMost();
    // Infinity is ruled out before the sum: RLIM_INFINITY is the largest value of its unsigned
    // type on Linux, so adding 100 would wrap round to 99 and look like room.
    if (!MayRaiseHardLimits() || original_.rlim_max == RLIM_INFINITY ||
        original_.rlim_max + 100 > most)
        GTEST_SKIP() << "needs CAP_SYS_RESOURCE and room below fs.nr_open";
    const std::uint64_t wanted = original_.rlim_max + 100;
    EXPECT_EQ(Share::RaiseOpenFileLimitTo(wanted), wanted);
    EXPECT_EQ(Now().rlim_max, wanted);
}

} // namespace
