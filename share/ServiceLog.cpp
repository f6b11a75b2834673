#include "ServiceLog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace Share {

bool StandardErrorIsJournal()
{
    const char* stream = std::getenv("JOURNAL_STREAM");
    if (!stream)
        return false;
    struct stat error
    {};
    if (fstat(STDERR_FILENO, &error) != 0)
        return false;
    // "DEVICE:INODE", both decimal.
    const std::string expected = std::to_string(error.st_dev) + ":" + std::to_string(error.st_ino);
    return expected == stream;
}

std::string FormatLogLine(std::string_view line, LogPriority priority, bool journal)
{
    std::string whole;
    whole.reserve(line.size() + 4);
    if (journal) {
        whole += '<';
        whole += static_cast<char>('0' + static_cast<int>(priority));
        whole += '>';
    }
    for (const char each : line)
        whole += static_cast<unsigned char>(each) < 0x20 || each == 0x7f ? ' ' : each;
    whole += '\n';
    return whole;
}

void WriteLogLine(std::string_view line, LogPriority priority)
{
    // Asked each time: a file descriptor and an environment variable, no state kept.
    const std::string whole = FormatLogLine(line, priority, StandardErrorIsJournal());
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

void LogLine(std::string_view line, LogPriority priority)
{
    WriteLogLine(std::string("vantrel-share: ").append(line), priority);
}

} // namespace Share
