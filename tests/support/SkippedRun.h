#pragma once

// A run in which every selected test skipped itself checked nothing: its exit status is CTest's
// SKIP_RETURN_CODE, so the entry is reported Skipped rather than Passed.

#include <gtest/gtest.h>

constexpr int SkippedRunExitCode = 77;

// `status` from RUN_ALL_TESTS(), or SkippedRunExitCode when nothing failed, nothing passed and
// something skipped.
inline int ReportSkippedRun(int status)
{
    const testing::UnitTest& run = *testing::UnitTest::GetInstance();
    if (status == 0 && run.successful_test_count() == 0 && run.skipped_test_count() > 0)
        return SkippedRunExitCode;
    return status;
}
