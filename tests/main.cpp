// GoogleTest entry for the link-service tests.

#include "GetLinks.h"
#include "support/LoopbackOnly.h"

#include <gtest/gtest.h>

int main(int argc, char* argv[])
{
    KeepLoopbackOffProxies();
    const GetLinks::NetworkLibrary network;
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
