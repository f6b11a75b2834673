/*
 * Builds, as strings, the HTML page and the JSON body of a link's click statistics, and two fixed
 * pages about disabled links. StatsPage and StatsJson both pass the stored days through LastDays,
 * so the chart and the JSON cover the same days. Stored text goes through WellFormed and then
 * EscapeHtml on the page, and through JsonString in the JSON. No state is kept between calls, and
 * the current day comes in as an argument rather than from a clock.
 */
#include "StatsPages.h"

#include "Pages.h"
#include "Unicode.h"
#include "UtcDays.h"

#include <algorithm>
#include <cstdio>

namespace Share {

namespace {

// The pages' own look, as Pages.cpp's, with the chart's and the notice's.
std::string Page(std::string_view title, std::string_view body)
{
    std::string page = "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n"
                       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                       "<meta name=\"referrer\" content=\"no-referrer\">\n<title>";
    // The title is escaped here but the body goes in as markup, so callers must escape whatever
    // text they put into the body.
    page += EscapeHtml(title);
    page += "</title>\n<style>body{font-family:sans-serif;max-width:40em;margin:2em auto;"
            "padding:0 1em;line-height:1.6}.target{word-break:break-all}"
            ".disabled{color:#a61b1b;background:#fdecec;border:1px solid #f3b8b8;"
            "padding:.5em 1em;font-weight:bold}.total{font-size:2em;font-weight:bold}"
            ".chart{width:100%;height:auto}.bar{fill:#e4572e}.zero{fill:#ccc}"
            ".axis{stroke:#999;stroke-width:1}.label{fill:#555;font-size:12px}"
            ".note{color:#666;font-size:.9em}</style>\n</head>\n<body>\n";
    page += body;
    page += "</body>\n</html>\n";
    return page;
}

// Text from the store as a page may show it: a row written by hand may hold bytes that are no
// UTF-8, and each of those is made U+FFFD rather than passed on.
std::string WellFormed(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        // A length of 0 means that no well-formed sequence starts here. Only one byte is then
        // dropped, so a valid character right after a bad byte survives: 'a', 0xFF, 'b' becomes
        // 'a', U+FFFD, 'b'.
        const std::size_t length = GetLinks::Unicode::Utf8SequenceLength(text);
        if (length == 0) {
            GetLinks::Unicode::AppendUtf8(out, GetLinks::Unicode::ReplacementCharacter);
            text.remove_prefix(1);
        } else {
            out += text.substr(0, length);
            text.remove_prefix(length);
        }
    }
    return out;
}

// An address as the service serialises one: printable ASCII, with the characters the URL
// Standard always percent-encodes (quotation marks, angle brackets, backquotes) encoded.
bool IsWebAddress(std::string_view link)
{
    return (link.starts_with("https://") || link.starts_with("http://")) &&
           std::all_of(link.begin(), link.end(), [](char c) {
               const auto byte = static_cast<unsigned char>(c);
               // The strict bounds shut out space and DEL as well as control characters, and also
               // each byte of a non-ASCII character.
               return byte > 0x20 && byte < 0x7F && c != '"' && c != '<' && c != '>' && c != '`';
           });
}

// With `iso` the result is like "2024-12-04T09:05:07Z", without it "2024-12-04 09:05", the seconds
// cut off rather than rounded.
std::string TimeText(std::chrono::sys_seconds when, bool iso)
{
    // Floor, not a truncating cast, keeps the time of day from being negative before 1970: one
    // second before the epoch is 23:59:59 on 1969-12-31.
    const auto day = std::chrono::floor<std::chrono::days>(when);
    const std::chrono::hh_mm_ss time(when - day);
    char text[32];
    if (iso)
        std::snprintf(text, sizeof text, "T%02d:%02d:%02dZ", static_cast<int>(time.hours().count()),
                      static_cast<int>(time.minutes().count()),
                      static_cast<int>(time.seconds().count()));
    else
        std::snprintf(text, sizeof text, " %02d:%02d", static_cast<int>(time.hours().count()),
                      static_cast<int>(time.minutes().count()));
    return DayText(day) + text;
}

// 1234567 as "1,234,567".
std::string Grouped(std::uint64_t number)
{
    const std::string digits = std::to_string(number);
    std::string grouped;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where the digits still to come are a multiple of three: for 1234567 at i
        // = 1 (six left) and i = 4 (three left). The test on i keeps 123456 from starting with a
        // comma.
        if (i > 0 && (digits.size() - i) % 3 == 0)
            grouped += ',';
        grouped += digits[i];
    }
    return grouped;
}

std::string Number(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// The bars of `days`, the tallest reaching the top, each with its day and count as its title
// (shown on hovering), the first, middle and last days written under them.
std::string ChartSvg(const std::vector<ClicksOnDay>& days)
{
    // In viewBox units, which the stylesheet scales to the page width. y grows downwards, so
    // Bottom is the axis and the tallest bar is Bottom - Top = 172 high; the space left of Left
    // and below Bottom holds the labels.
    constexpr double Width = 640, Height = 220, Left = 44, Right = 8, Top = 12, Bottom = 184;
    // Thirty days give slots of 588 / 30 = 19.6 units.
    const double slot = (Width - Left - Right) / static_cast<double>(days.size());
    std::uint64_t most = 0;
    for (const ClicksOnDay& day : days)
        most = std::max(most, day.clicks);

    std::string svg = "<svg class=\"chart\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " +
                      Number(Width) + " " + Number(Height) +
                      "\" role=\"img\" aria-label=\"近 30 天每天的点击数\">\n";
    svg += "<line class=\"axis\" x1=\"" + Number(Left) + "\" y1=\"" + Number(Bottom) + "\" x2=\"" +
           Number(Width - Right) + "\" y2=\"" + Number(Bottom) + "\"/>\n";
    svg += "<text class=\"label\" x=\"" + Number(Left - 6) + "\" y=\"" + Number(Top + 4) +
           "\" text-anchor=\"end\">" + Grouped(most) + "</text>\n";
    svg += "<text class=\"label\" x=\"" + Number(Left - 6) + "\" y=\"" + Number(Bottom) +
           "\" text-anchor=\"end\">0</text>\n";
    for (std::size_t i = 0; i < days.size(); ++i) {
        // Each bar takes the middle 70% of its slot, with 15% free on either side.
        const double x = Left + slot * static_cast<double>(i) + slot * 0.15;
        // Without the test for 0, a month with no clicks would divide zero by zero. With a highest
        // count of 40, a day of 10 clicks is 172 * 10 / 40 = 43 high.
        const double height = most == 0 ? 0
                                        : (Bottom - Top) * static_cast<double>(days[i].clicks) /
                                              static_cast<double>(most);
        // A day without clicks still shows, as a sliver on the axis.
        const double drawn = std::max(height, 1.5);
        // The colour follows the count, not the height: 1 click beside a day of 1000 is drawn at
        // the minimum height yet still as a "bar". An SVG rect is placed by its top edge, hence
        // Bottom - drawn.
        svg += "<rect class=\"" + std::string(days[i].clicks == 0 ? "zero" : "bar") + "\" x=\"" +
               Number(x) + "\" y=\"" + Number(Bottom - drawn) + "\" width=\"" + Number(slot * 0.7) +
               "\" height=\"" + Number(drawn) + "\"><title>" + DayText(days[i].day) + "：" +
               Grouped(days[i].clicks) + " 次</title></rect>\n";
        if (i == 0 || i == days.size() / 2 || i + 1 == days.size()) {
            const std::string day = DayText(days[i].day).substr(5); // "12-04"
            // Half of the bar's 0.7 slot, so the label is centred under its bar.
            svg += "<text class=\"label\" x=\"" + Number(x + slot * 0.35) + "\" y=\"" +
                   Number(Bottom + 18) + "\" text-anchor=\"middle\">" + day + "</text>\n";
        }
    }
    svg += "</svg>";
    return svg;
}

} // namespace

// Fills the window with zeros first and then adds the stored counts in, so the input may be
// unsorted, have gaps or repeat a day (repeats add up). The result has StatsDays entries even for
// empty input, which StatsPage relies on.
std::vector<ClicksOnDay> LastDays(const std::vector<ClicksOnDay>& days, std::chrono::sys_days today)
{
    // One less than StatsDays because today is itself in the window: for 30 January it starts on 1
    // January.
    const std::chrono::sys_days first = today - std::chrono::days(StatsDays - 1);
    std::vector<ClicksOnDay> last;
    for (int i = 0; i < StatsDays; ++i)
        last.push_back({first + std::chrono::days(i), 0});
    for (const ClicksOnDay& day : days) {
        // Days after today are dropped as well as old ones. This check also keeps the index below
        // within 0 to StatsDays - 1.
        if (day.day >= first && day.day <= today)
            last[static_cast<std::size_t>((day.day - first).count())].clicks += day.clicks;
    }
    return last;
}

std::string StatsPage(const LinkStats& stats, std::chrono::sys_days today)
{
    // Repaired before it is escaped, and used both as the link's text and as its href.
    // IsWebAddress is given the raw stats.link instead, since it judges the address and not its
    // HTML form.
    const std::string link = EscapeHtml(WellFormed(stats.link));
    std::string body = "<h1>链接统计</h1>\n";
    if (stats.disabled)
        body += "<p class=\"disabled\" role=\"alert\">此链接已被停用</p>\n";
    body += "<p>短链接：<span class=\"target\">" + EscapeHtml(WellFormed(stats.shortUrl)) +
            "</span></p>\n<p>指向：";
    // Only a plain web address of a link still in service is offered to follow.
    if (!stats.disabled && IsWebAddress(stats.link))
        body += "<a class=\"target\" href=\"" + link + "\" rel=\"noreferrer\">" + link + "</a>";
    else
        body += "<span class=\"target\">" + link + "</span>";
    body += "</p>\n";
    if (stats.created)
        body += "<p>创建于：" + TimeText(*stats.created, false) + "（UTC）</p>\n";
    body += "<p>点击总数：<span class=\"total\">" + Grouped(stats.clicks) + "</span> 次</p>\n";
    const std::vector<ClicksOnDay> days = LastDays(stats.days, today);
    // Summed from the window alone, while the total above is stats.clicks as given; the two are
    // not derived from each other.
    std::uint64_t recent = 0;
    for (const ClicksOnDay& day : days)
        recent += day.clicks;
    // The "30" in this heading and in the chart's aria-label is plain text, so a change of
    // StatsDays must be made there too. The note's counting rules are likewise only stated here;
    // no click is filtered in this function.
    body +=
        "<h2>近 30 天</h2>\n<p>共 " + Grouped(recent) + " 次（" + DayText(days.front().day) +
        " 至 " + DayText(days.back().day) + "，按 UTC 日期）</p>\n<p>" + ChartSvg(days) +
        "</p>\n<p class=\"note\">只计打开链接的人：搜索引擎、聊天软件的链接预览、浏览器的预读取，"
        "以及同一访客 10 分钟内的重复打开，都不计入。</p>\n";
    return Page("链接统计", body);
}

std::string StatsJson(const LinkStats& stats, std::chrono::sys_days today)
{
    // The parentheses around each ?: are needed, as + binds more tightly. Only code and link need
    // JsonString; the other values are numbers, dates and fixed words.
    std::string json =
        "{\"code\":" + JsonString(stats.code) + ",\"link\":" + JsonString(stats.link) +
        ",\"created\":" + (stats.created ? "\"" + TimeText(*stats.created, true) + "\"" : "null") +
        ",\"clicks\":" + std::to_string(stats.clicks) +
        ",\"disabled\":" + (stats.disabled ? "true" : "false") + ",\"days\":[";
    bool first = true;
    for (const ClicksOnDay& day : LastDays(stats.days, today)) {
        json += first ? "" : ",";
        first = false;
        json +=
            "{\"day\":\"" + DayText(day.day) + "\",\"clicks\":" + std::to_string(day.clicks) + "}";
    }
    json += "]}\n";
    return json;
}

// Takes no arguments, so the page cannot show the code or where it led. The 410 status has to be
// set by whoever sends it.
std::string DisabledLinkPage()
{
    return Page("此链接已被停用", "<h1>此链接已被停用</h1>\n<p class=\"disabled\">"
                                  "这个短链接已被服务的管理者停用，不再跳转。</p>\n");
}

std::string DisabledLinkRefusalPage()
{
    return Page("无法缩短",
                "<h1>无法缩短</h1>\n<p class=\"reason\" data-reason=\"disabled\">"
                "此链接已被停用：服务的管理者停用了这个链接，不能再为它生成短链接。</p>\n");
}

std::string JsonString(std::string_view text)
{
    const std::string wellFormed = WellFormed(text);
    std::string out = "\"";
    for (const char c : wellFormed) {
        // Where char is signed, the bytes of non-ASCII characters are negative and would pass for
        // control characters in the test against 0x20.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte == 0x7F || c == '<' || c == '>' || c == '&') {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", byte);
            out += escape;
        } else {
            out += c;
        }
    }
    out += "\"";
    return out;
}

} // namespace Share
