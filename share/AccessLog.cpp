/*
 * Builds the whole line in one string, with "-" standing for an empty client, method or path so
 * that the fields keep their places.
 */
#include "AccessLog.h"

#include <cstdio>

namespace Share {

std::string AccessLogLine(const AccessEntry& entry)
{
    std::string line;
    line.reserve(128 + entry.userAgent.size());
    line.append(entry.client.empty() ? "-" : entry.client).append(" ");
    line.append(entry.method.empty() ? "-" : entry.method).append(" ");
    line.append(entry.path.empty() ? "-" : entry.path).append(" ");
    line.append(std::to_string(entry.status)).append(" ");
    line.append(std::to_string(entry.bytes)).append(" ");
    char milliseconds[32];
    std::snprintf(milliseconds, sizeof milliseconds, "%.1f",
                  std::chrono::duration<double, std::milli>(entry.took).count());
    line.append(milliseconds).append(" \"");
    // The cut counts bytes as sent, before escaping, so 200 bytes that all need escaping still
    // write 800 characters.
    const std::string_view agent = entry.userAgent.substr(0, MostAgentBytes);
    if (agent.empty())
        line += '-';
    for (const char c : agent) {
        // Unsigned first: where char is signed, byte 0xE4 would reach %02X as FFFFFFE4 and be cut
        // short in the buffer.
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F && c != '"' && c != '\\') {
            line += c;
        } else {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02X", byte);
            line += escape;
        }
    }
    line += '"';
    return line;
}

} // namespace Share
