#pragma once

// The service's log: lines on standard error, each written whole in one call so that lines from
// different threads never interleave.

#include <string_view>

namespace Share {

// The line as it is.
void WriteLogLine(std::string_view line);

// "vantrel-share: " and the line.
void LogLine(std::string_view line);

} // namespace Share
