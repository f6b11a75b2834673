// The first fetch of a fresh process, as a seller meets it: the program starts, the window opens,
// a link is pasted a moment later, and generate clicked a moment after that. Each run is a new
// process, so nothing is warm but what the program itself readied. Three kinds, taking turns:
//   bare     libcurl set up, then one plain transfer of the page (the yardstick);
//   warmed   the link library as the window uses it: the warm-up started when the window opens
//            (for the share site, as the window does), the pasted link given to it once the
//            field has settled, then GetPageTitle at the click;
//   cold     GetPageTitle without the warm-up, as before it existed.
// Prints the median of each, and the warmed row beside the bare one.
//
//     FirstFetch RUNS

#include "BareTransfer.h"
#include "GetLinks.h"

#include <httplib.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Between the window opening and the paste, and between the paste and the click: quicker than
// any seller. The window hands a link on once the field has kept it for SettleTime.
constexpr auto PasteTime = std::chrono::milliseconds(700);
constexpr auto ClickTime = std::chrono::milliseconds(400);
constexpr auto SettleTime = std::chrono::milliseconds(150);

double Child(const std::string& kind, const std::string& url)
{
    std::optional<GetLinks::NetworkLibrary> library;
    std::optional<GetLinks::FetchWarmUp> warmUp;
    const std::u16string link(url.begin(), url.end());
    if (kind == "bare")
        curl_global_init(CURL_GLOBAL_DEFAULT);
    else
        library.emplace();
    if (kind == "warmed")
        warmUp.emplace("http://127.0.0.1:9/"); // the share site
    std::this_thread::sleep_for(PasteTime + SettleTime);
    if (warmUp)
        warmUp->readyFor(link);
    std::this_thread::sleep_for(ClickTime - SettleTime);
    const auto start = Clock::now();
    const bool got =
        kind == "bare" ? !BareTransfer::Fetch(url).empty() : !GetLinks::GetPageTitle(link).empty();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (kind == "bare")
        curl_global_cleanup();
    return got ? ms : -1;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// One run of `kind` in a new process; its time in ms, or -1 when its fetch failed.
double Run(const char* self, const std::string& kind, const std::string& url)
{
    int channel[2];
    if (pipe(channel) != 0)
        return -1;
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        dup2(channel[1], STDOUT_FILENO);
        execl(self, self, "--child", kind.c_str(), url.c_str(), nullptr);
        _exit(127);
    }
    close(channel[1]);
    char buffer[64] = {};
    const ssize_t got = read(channel[0], buffer, sizeof buffer - 1);
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return got > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? std::atof(buffer) : -1;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc == 4 && std::string(argv[1]) == "--child") {
        const double ms = Child(argv[2], argv[3]);
        std::printf("%.3f\n", ms);
        return ms < 0 ? 1 : 0;
    }
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;

    httplib::Server server;
    server.Get("/item", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<html><head><title>淘宝商品</title></head><body></body></html>",
                        "text/html; charset=utf-8");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    for (int wait = 0; wait < 500 && !server.is_running(); ++wait) // 5 s at most
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/item";

    const char* kinds[] = {"bare", "warmed", "cold"};
    std::vector<double> times[3];
    int failed = 0;
    for (int run = 0; run < runs; ++run) {
        for (int k = 0; k < 3; ++k) {
            const double ms = Run(argv[0], kinds[k], url);
            if (ms < 0)
                ++failed;
            else
                times[k].push_back(ms);
        }
    }
    server.stop();
    serving.join();
    if (failed > 0 || times[0].empty()) {
        std::printf("FirstFetch: %d runs failed\n", failed);
        return 1;
    }
    const double bare = Median(times[0]);
    const double warmed = Median(times[1]);
    const double cold = Median(times[2]);
    const double ratio = warmed / bare;
    std::printf("%-46s  %9.2f ms  %12.2f ms bare  %6.2fx  <= 1.3  %s\n",
                "First fetch of a fresh process, warmed up", warmed, bare, ratio,
                ratio <= 1.3 ? "PASS" : "MISS");
    std::printf("  median of %d fresh processes each; without the warm-up %.2f ms (%.2fx bare)\n",
                runs, cold, cold / bare);
    return 0;
}
