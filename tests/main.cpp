// GoogleTest entry for the link-service tests.

#include "GetLinks.h"
#include "support/LoopbackOnly.h"
#include "support/SkippedRun.h"

#include <gtest/gtest.h>

int main(int argc, char* argv[])
{
    KeepLoopbackOffProxies();
    const GetLinks::NetworkLibrary network;
    testing::InitGoogleTest(&argc, argv);
    return ReportSkippedRun(RUN_ALL_TESTS());
}
