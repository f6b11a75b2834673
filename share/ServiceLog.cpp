#include "ServiceLog.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace Share {

void WriteLogLine(std::string_view line)
{
    std::string whole(line);
    whole += '\n';
    std::string_view rest = whole;
    while (!rest.empty()) {
        const ssize_t written = write(STDERR_FILENO, rest.data(), rest.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return; // nowhere left to tell
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
}

void LogLine(std::string_view line)
{
    WriteLogLine(std::string("vantrel-share: ").append(line));
}

} // namespace Share
