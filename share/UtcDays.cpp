/*
 * Converts between moments, UTC days and their YYYY-MM-DD text.
 */
#include "UtcDays.h"

#include <cstdio>

namespace Share {

std::chrono::sys_days UtcDayOf(std::chrono::system_clock::time_point when)
{
    // Rounds down rather than towards zero: one second before 1970 began falls on 1969-12-31.
    return std::chrono::floor<std::chrono::days>(when);
}

std::string DayText(std::chrono::sys_days day)
{
    const std::chrono::year_month_day date(day);
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    return text;
}

// Takes exactly the form DayText writes for years 0 to 9999, with leading zeros required:
// "2024-3-5" is refused by its length.
std::optional<std::chrono::sys_days> ReadDay(std::string_view text)
{
    if (text.size() != 10 || text[4] != '-' || text[7] != '-')
        return std::nullopt;
    int number[3] = {0, 0, 0};
    const std::size_t starts[3] = {0, 5, 8}, lengths[3] = {4, 2, 2};
    for (int part = 0; part < 3; ++part) {
        for (std::size_t i = starts[part]; i < starts[part] + lengths[part]; ++i) {
            // Checked digit by digit, so signs and spaces are refused, and four digits at most
            // cannot overflow.
            if (text[i] < '0' || text[i] > '9')
                return std::nullopt;
            number[part] = number[part] * 10 + (text[i] - '0');
        }
    }
    const std::chrono::year_month_day date{std::chrono::year(number[0]),
                                           std::chrono::month(static_cast<unsigned>(number[1])),
                                           std::chrono::day(static_cast<unsigned>(number[2]))};
    // Refuses dates not in the calendar: "2024-02-30" has the right form but stops here.
    if (!date.ok())
        return std::nullopt;
    return std::chrono::sys_days(date);
}

} // namespace Share
