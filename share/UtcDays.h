#pragma once

// Clicks are counted by UTC day, the same day on every instance whatever its time zone.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace Share {

std::chrono::sys_days UtcDayOf(std::chrono::system_clock::time_point when);

// "2027-01-02", as the store, the JSON and the page write a day.
std::string DayText(std::chrono::sys_days day);

// A day written so; nullopt for anything else (a month's 31st that it lacks included).
std::optional<std::chrono::sys_days> ReadDay(std::string_view text);

} // namespace Share
