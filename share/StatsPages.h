#pragma once

// What a seller sees of a short link at /<code>+ (the `+` of other short-link services): where
// it leads, when it was made, how many people followed it, and the last 30 days as a bar chart
// drawn in inline SVG, so the page loads nothing. The same at /<code>+.json for programs. And
// the pages of a link the operator has disabled: 410 for its code, 403 for asking to shorten it
// again.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Share {

inline constexpr int StatsDays = 30;

struct ClicksOnDay
{
    std::chrono::sys_days day;
    std::uint64_t clicks = 0;

    bool operator==(const ClicksOnDay&) const = default;
};

struct LinkStats
{
    std::string code;
    std::string shortUrl; // <public-url>/<code>
    std::string link;     // as stored, however it was written
    std::optional<std::chrono::sys_seconds> created;
    std::uint64_t clicks = 0;      // in all
    std::vector<ClicksOnDay> days; // as the store has them: any days, any order
    bool disabled = false;
};

// The StatsDays days up to `today`, oldest first, a day without clicks as 0.
std::vector<ClicksOnDay> LastDays(const std::vector<ClicksOnDay>& days,
                                  std::chrono::sys_days today);

// The /<code>+ page, the days as LastDays gives them. A disabled link's page says so and shows
// where it led as text, not as a link to follow.
std::string StatsPage(const LinkStats& stats, std::chrono::sys_days today);

// The /<code>+.json body: {"code", "link", "created" (ISO 8601 UTC, or null), "clicks",
// "disabled", "days": [{"day": "YYYY-MM-DD", "clicks"}, ...]}, the days as LastDays gives them.
std::string StatsJson(const LinkStats& stats, std::chrono::sys_days today);

// The 410 page of a disabled code: "此链接已被停用".
std::string DisabledLinkPage();

// The 403 page for asking to shorten a link that is disabled: no short link in it.
std::string DisabledLinkRefusalPage();

// `text` with each byte that is not part of well-formed UTF-8 made U+FFFD, and JSON's string
// escapes, inside quotation marks; '<', '>' and '&' escaped too, so no reader takes it for markup.
std::string JsonString(std::string_view text);

} // namespace Share
