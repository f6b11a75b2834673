#pragma once

// The most memory this process has held (VmHWM), in bytes.

#include <fstream>
#include <string>

inline long long PeakMemory()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stoll(line.substr(6)) * 1024;
    }
    return -1;
}
