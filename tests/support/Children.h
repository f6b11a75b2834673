#pragma once

// The processes this test process is parent of, read from /proc: to show that no resolver is
// left running or unreaped.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

struct ChildProcess
{
    pid_t pid;
    char state; // 'Z' for one that ended and was never reaped
};

inline std::vector<ChildProcess> Children()
{
    std::vector<ChildProcess> children;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line))
            continue;
        // pid (command) state ppid ...: the command may hold spaces and parentheses.
        const std::size_t close = line.rfind(')');
        if (close == std::string::npos || close + 4 > line.size())
            continue;
        const char state = line[close + 2];
        const pid_t parent = static_cast<pid_t>(std::stol(line.substr(close + 4)));
        if (parent == getpid())
            children.push_back({static_cast<pid_t>(std::stol(line)), state});
    }
    return children;
}

// Whether a process has ended (gone, or ended and not yet reaped by its new parent).
inline bool Ended(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return true;
    const std::size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}
