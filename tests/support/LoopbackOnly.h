#pragma once

// Tests talk to servers on 127.0.0.1; a proxy set in the environment must not carry their
// requests off the machine.

#include <cstdlib>

inline void KeepLoopbackOffProxies()
{
    setenv("no_proxy", "127.0.0.1,localhost", 1);
    setenv("NO_PROXY", "127.0.0.1,localhost", 1);
}
