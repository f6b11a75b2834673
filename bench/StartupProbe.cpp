// Time from a program's start to its first window being mapped, and its peak resident memory
// at that moment. Needs DISPLAY to name an X server without a window manager (bench/run starts
// Xvfb), so the program maps its window itself.
//
//     StartupProbe RUNS PROGRAM [ARGS...]    prints the medians

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// Reads the kernel's status file for the process, so `pid` must not have been reaped yet: main
// calls this before waitpid. A child that has already exited has no VmHWM line there, which gives
// -1.
long PeakKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // The prefix is six characters long, and stol skips blanks and stops at the unit, so
        // "VmHWM:   20480 kB" gives 20480.
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return -1;
}

// Waits for a top-level window to be mapped; false after `timeout`.
bool WaitForMap(xcb_connection_t* connection, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    pollfd ready{xcb_get_file_descriptor(connection), POLLIN, 0};
    while (std::chrono::steady_clock::now() < end) {
        // Drains the queue before sleeping, because xcb may already have read events off the
        // socket, and poll would not report those.
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
            // The top bit of the type only marks an event sent by a client, so it is masked off.
            // Override-redirect windows, such as menus and tooltips, do not count.
            const bool mapped =
                (event->response_type & 0x7F) == XCB_MAP_NOTIFY &&
                !reinterpret_cast<xcb_map_notify_event_t*>(event)->override_redirect;
            std::free(event);
            if (mapped)
                return true;
        }
        // Sleeps at most 5 ms, so the deadline is still checked when the server stays silent.
        poll(&ready, 1, 5);
    }
    return false;
}

// Sorts its own copy, so the caller's order is kept. An even count gives the upper of the two
// middle values: 10, 20, 30, 40 gives 30.
double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s RUNS PROGRAM [ARGS...]\n", argv[0]);
        return 2;
    }
    const int runs = std::atoi(argv[1]);
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        std::fprintf(stderr, "cannot connect to the X server\n");
        return 1;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    // Asks the root window to report the mapping of its children, the top-level windows. The flush
    // must come before the first fork, since xcb only buffers the request until then.
    xcb_change_window_attributes(connection, screen->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection);

    std::vector<double> milliseconds;
    std::vector<double> mebibytes;
    for (int run = 0; run < runs; ++run) {
        const auto started = std::chrono::steady_clock::now();
        const pid_t child = fork();
        if (child == 0) {
            execvp(argv[2], argv + 2);
            // Reached only when execvp fails. _exit leaves the stdio buffers and exit handlers
            // copied from the parent alone; the parent sees no window and gives up after its
            // timeout.
            _exit(127);
        }
        const bool mapped = WaitForMap(connection, std::chrono::seconds(20));
        // Taken before PeakKiB, so reading the status file does not count as startup time.
        const auto shown = std::chrono::steady_clock::now();
        const long peak = PeakKiB(child);
        kill(child, SIGTERM);
        waitpid(child, nullptr, 0);
        if (!mapped) {
            std::fprintf(stderr, "%s showed no window\n", argv[2]);
            return 1;
        }
        milliseconds.push_back(std::chrono::duration<double, std::milli>(shown - started).count());
        mebibytes.push_back(peak / 1024.0);
    }
    xcb_disconnect(connection);
    std::printf("%.1f ms %.1f MiB\n", Median(milliseconds), Median(mebibytes));
    return 0;
}
