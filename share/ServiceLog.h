#pragma once

// The service's log: lines on standard error, each written whole in one call so that lines from
// different threads never interleave, and each one line whatever its text holds. When standard
// error is the journal's stream, each line starts with its priority as sd-daemon writes it
// ("<3>" and so on), so that `journalctl -p` finds errors and warnings; elsewhere it is plain.

#include <string>
#include <string_view>

namespace Share {

// syslog's numbers, which the journal keeps.
enum class LogPriority
{
    Error = 3,
    Warning = 4,
    Notice = 5,
    Info = 6
};

// The line as it is.
void WriteLogLine(std::string_view line, LogPriority priority = LogPriority::Info);

// "vantrel-share: " and the line.
void LogLine(std::string_view line, LogPriority priority = LogPriority::Info);

// Whether standard error is the stream systemd connected to the journal: JOURNAL_STREAM names
// its device and inode, as sd_journal_stream_fd's streams are named to the service.
bool StandardErrorIsJournal();

// `line` with its line breaks and other control characters as spaces, and the prefix of its
// priority when `journal`.
std::string FormatLogLine(std::string_view line, LogPriority priority, bool journal);

} // namespace Share
