#pragma once

// The access log's line for one answered request, its fields always in one order:
//   CLIENT METHOD PATH STATUS BYTES MILLISECONDS "USER AGENT"
// The client is the address after --trusted-proxy; the path never holds the query; the user
// agent is cut at MostAgentBytes, with quotes, backslashes and bytes that are not printable ASCII
// escaped as \xHH so that no client can end the field or the line.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace Share {

struct AccessEntry
{
    std::string_view client;
    std::string_view method;
    std::string_view path; // as the log takes it already: no query, escaped, cut
    unsigned status;
    std::size_t bytes; // of the whole answer, head and body
    std::chrono::steady_clock::duration took;
    std::string_view userAgent; // as sent; empty when none
};

inline constexpr std::size_t MostAgentBytes = 200;

std::string AccessLogLine(const AccessEntry& entry);

} // namespace Share
