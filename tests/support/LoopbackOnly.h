#pragma once

// Tests talk to servers on 127.0.0.1; a proxy set in the environment must not carry their
// requests off the machine.

#include "Environment.h"

inline void KeepLoopbackOffProxies()
{
    SetEnvironment("no_proxy", "127.0.0.1,localhost");
    SetEnvironment("NO_PROXY", "127.0.0.1,localhost");
}
