// Peak resident memory of fetching a 16 MiB page and reading its title, as a multiple of the
// page's size. The page is served by a child process, so only the fetching side is measured.

#include "GetLinks.h"
#include "Pages.h"

#include <httplib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

namespace {

// A field of /proc/self/status such as VmRSS or VmHWM, in KiB.
long StatusKiB(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0)
            return std::stol(line.substr(field.size() + 1));
    }
    return -1;
}

// Starts the peak resident size afresh, so only what comes after counts.
void ResetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

} // namespace

int main()
{
    int ready[2];
    if (pipe(ready) != 0)
        return 1;
    const pid_t server = fork();
    if (server == 0) {
        const std::string body = Pages::Encode(
            Pages::Html(16 * 1024 * 1024, Pages::TitleElement, Pages::Place::Start), "UTF-8");
        httplib::Server pages;
        pages.Get("/page", [&](const httplib::Request&, httplib::Response& res) {
            res.set_content(body, "text/html; charset=utf-8");
        });
        const long announce[2] = {pages.bind_to_any_port("127.0.0.1"),
                                  static_cast<long>(body.size())};
        if (write(ready[1], announce, sizeof announce) != sizeof announce)
            _exit(1);
        pages.listen_after_bind();
        _exit(0);
    }
    long announce[2] = {};
    if (read(ready[0], announce, sizeof announce) != sizeof announce)
        return 1;
    const double pageMiB = static_cast<double>(announce[1]) / (1024 * 1024);
    const std::string url = "http://127.0.0.1:" + std::to_string(announce[0]) + "/page";

    ResetPeak();
    const long before = StatusKiB("VmRSS");
    const std::u16string title = GetLinks::GetPageTitle(std::u16string(url.begin(), url.end()));
    const long peak = StatusKiB("VmHWM");

    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    const double grewMiB = static_cast<double>(peak - before) / 1024;
    std::printf("Memory/16MiB peak grew %.1f MiB for a %.1f MiB page: %.2fx the page\n", grewMiB,
                pageMiB, grewMiB / pageMiB);
    return title.empty() ? 1 : 0;
}
