// GoogleTest entry for the link-service tests.

#include "support/CurlLibrary.h"
#include "support/LoopbackOnly.h"

#include <gtest/gtest.h>

int main(int argc, char* argv[])
{
    KeepLoopbackOffProxies();
    const CurlLibrary curl;
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
