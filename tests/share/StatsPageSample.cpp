// Writes a sample page and its Content-Security-Policy, for the check that shows it in a real
// browser: StatsPageSample stats|disabled|share PAGE.html POLICY.txt. "stats" is the seller's
// page of a link that took off and faded, "disabled" the same link disabled, "share" the page of
// a new short link with its copy button's script.

#include "ContentSecurityPolicy.h"
#include "Pages.h"
#include "StatsPages.h"

#include <cmath>
#include <fstream>
#include <iostream>

namespace {

std::string SampleStatsPage(bool disabled)
{
    using namespace std::chrono;
    const sys_days today = year(2027) / 1 / 2;
    Share::LinkStats stats;
    stats.code = "Ab3dE7x";
    stats.shortUrl = "https://s.example.com/Ab3dE7x";
    stats.link = "https://item.taobao.com/item.htm?id=520144&spm=a1z10.1-c.w4002-21#sku";
    stats.created = sys_days(year(2026) / 11 / 20) + hours(8) + minutes(5);
    stats.disabled = disabled;
    // A post that took off, then faded, with quiet weekends and a day with none.
    std::uint64_t all = 312;
    for (int ago = 0; ago < Share::StatsDays; ++ago) {
        const double wave = 40 + 160 * std::exp(-std::pow((ago - 18) / 5.0, 2));
        const auto clicks = static_cast<std::uint64_t>(ago % 7 == 2 ? wave * 0.6 : wave);
        if (ago == 27)
            continue;
        stats.days.push_back({today - days(ago), clicks});
        all += clicks;
    }
    stats.clicks = all;
    return Share::StatsPage(stats, today);
}

} // namespace

int main(int argc, char** argv)
{
    const std::string_view kind = argc == 4 ? argv[1] : "";
    if (kind != "stats" && kind != "disabled" && kind != "share") {
        std::cerr << "usage: StatsPageSample stats|disabled|share PAGE.html POLICY.txt\n";
        return 2;
    }
    const std::string page =
        kind == "share" ? Share::ShortLinkPage("https://s.example.com/Ab3dE7x",
                                               "https://item.taobao.com/item.htm?id=520144")
                        : SampleStatsPage(kind == "disabled");
    std::ofstream(argv[2], std::ios::binary) << page;
    std::ofstream(argv[3], std::ios::binary) << Share::ContentSecurityPolicyFor(page);
    return 0;
}
