/*
 * Appends one metric after another, in Prometheus's text format, to a string the caller owns. The
 * values come from Linux's /proc, sysconf and getrlimit at the moment of the call, and nothing is
 * kept between calls. /proc/self/stat is read once for each rendering, so the CPU, memory and
 * start time figures rest on the same reading.
 */
#include "ProcessFigures.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

namespace Share {

namespace {

// Nothing is escaped here: `labels` must come as finished name="value" pairs without the braces,
// and `value` as finished text.
void Figure(std::string& out, std::string_view name, std::string_view type, std::string_view help,
            std::string_view labels, const std::string& value)
{
    out.append("# HELP ").append(name).append(" ").append(help).append("\n# TYPE ");
    out.append(name).append(" ").append(type).append("\n").append(name);
    if (!labels.empty())
        out.append("{").append(labels).append("}");
    out.append(" ").append(value).append("\n");
}

// The fields of /proc/self/stat after the command's name, which may hold spaces: the third field
// (the state) first.
std::vector<std::string> StatFields()
{
    std::ifstream file("/proc/self/stat");
    const std::string line{std::istreambuf_iterator<char>(file), {}};
    // The name may itself hold a ')', so the last one ends it: "7 (a) b) S 1" gives the fields S
    // and 1.
    const auto nameEnd = line.rfind(')');
    std::vector<std::string> fields;
    if (nameEnd == std::string::npos)
        return fields;
    std::istringstream rest(line.substr(nameEnd + 1));
    for (std::string field; rest >> field;)
        fields.push_back(field);
    return fields;
}

// Seconds since the epoch when the machine booted, from /proc/stat's btime.
double BootTime()
{
    std::ifstream file("/proc/stat");
    for (std::string line; std::getline(file, line);)
        if (line.starts_with("btime "))
            return std::stod(line.substr(6));
    return 0;
}

std::size_t OpenDescriptors()
{
    DIR* folder = opendir("/proc/self/fd");
    if (!folder)
        return 0;
    std::size_t count = 0;
    // Descriptors are listed by number; the names that start with a dot are the folder's own "."
    // and "..".
    while (const dirent* entry = readdir(folder))
        if (entry->d_name[0] != '.')
            ++count;
    closedir(folder);
    return count > 0 ? count - 1 : 0; // less the one reading the folder
}

std::string Number(double value)
{
    std::ostringstream text;
    // The default of 6 digits would write 1700002500.25 as 1.7e+09; 15 keep the seconds and their
    // fractions.
    text.precision(15);
    text << value;
    return text.str();
}

} // namespace

void RenderProcessFigures(std::string& out, std::string_view version, std::uint64_t linksKept)
{
    Figure(out, "vantrel_share_build_info", "gauge", "The version of vantrel-share running.",
           "version=\"" + std::string(version) + "\"", "1");
    Figure(out, "vantrel_share_links", "gauge",
           "Links kept in the store: counted at the start, added to by this process since.", {},
           std::to_string(linksKept));

    // Fields of /proc/self/stat from the third: utime is the 14th, stime the 15th, starttime the
    // 22nd, rss the 24th.
    const std::vector<std::string> fields = StatFields();
    // The list starts at the third field, so field 14 is at index 11. A field that was not read
    // counts as 0.
    const auto field = [&](std::size_t number) -> double {
        return number - 3 < fields.size() ? std::stod(fields[number - 3]) : 0;
    };
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    const double pageSize = static_cast<double>(sysconf(_SC_PAGESIZE));
    Figure(out, "process_cpu_seconds_total", "counter",
           "Total user and system CPU time spent in seconds.", {},
           Number((field(14) + field(15)) / ticks));
    Figure(out, "process_resident_memory_bytes", "gauge", "Resident memory size in bytes.", {},
           Number(field(24) * pageSize));
    // starttime counts ticks since boot: at 100 ticks a second, 250000 is 2500 seconds after
    // btime.
    Figure(out, "process_start_time_seconds", "gauge",
           "Start time of the process since unix epoch in seconds.", {},
           Number(BootTime() + field(22) / ticks));
    Figure(out, "process_open_fds", "gauge", "Number of open file descriptors.", {},
           std::to_string(OpenDescriptors()));
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    // RLIM_INFINITY is a number too, and would otherwise be written as a huge limit.
    Figure(out, "process_max_fds", "gauge", "Maximum number of open file descriptors.", {},
           limit.rlim_cur == RLIM_INFINITY ? "+Inf" : std::to_string(limit.rlim_cur));
}

} // namespace Share
