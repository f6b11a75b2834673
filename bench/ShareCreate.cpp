// Creates short links through vantrel-share as CLIENTS clients at once, each on one kept-alive
// connection, asking for new distinct links for SECONDS. An answer counts only when it is a 200
// page holding the short link: the service sends it once the link is committed. Prints
// "created=N failed=M seconds=S".
//
//     ShareCreate PORT CLIENTS SECONDS TAG
//
// TAG goes into every link, so that runs against the same store still ask for new links.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Counts
{
    std::atomic<long> created{0};
    std::atomic<long> failed{0};
};

// One client until the deadline. A failed request ends the client: the row is then reported
// as failed rather than averaged over what went wrong.
void Create(int port, int client, const std::string& tag, Clock::time_point deadline,
            Counts& counts)
{
    httplib::Client http("127.0.0.1", port);
    http.set_keep_alive(true);
    http.set_connection_timeout(5);
    http.set_read_timeout(30);
    const std::string expected =
        "name=\"shorturl\" value=\"http://127.0.0.1:" + std::to_string(port) + "/";
    for (long n = 0; Clock::now() < deadline; ++n) {
        // The link form-encoded: ':' '/' '?' '=' '&' as %XX.
        const std::string query = "/index.php?c=share&a=index&title=&url=https%3A%2F%2F"
                                  "item.example.com%2Fitem.htm%3Fid%3D" +
                                  std::to_string(800000000000 + n) + "%26bench%3D" + tag + "-" +
                                  std::to_string(client);
        const auto answer = http.Get(query.c_str());
        if (!answer || answer->status != 200 || answer->body.find(expected) == std::string::npos) {
            std::fprintf(stderr, "ShareCreate: client %d: %s\n", client,
                         !answer ? httplib::to_string(answer.error()).c_str()
                                 : ("status " + std::to_string(answer->status)).c_str());
            ++counts.failed;
            return;
        }
        ++counts.created;
    }
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: ShareCreate PORT CLIENTS SECONDS TAG\n");
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const int clients = std::atoi(argv[2]);
    const double seconds = std::atof(argv[3]);
    const std::string tag = argv[4];

    Counts counts;
    const auto start = Clock::now();
    const auto deadline =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::vector<std::jthread> threads;
    for (int i = 0; i < clients; ++i)
        threads.emplace_back(Create, port, i, std::cref(tag), deadline, std::ref(counts));
    threads.clear();
    // Until the last answer came: a request started just before the deadline counts whole.
    const std::chrono::duration<double> took = Clock::now() - start;
    std::printf("created=%ld failed=%ld seconds=%.3f\n", counts.created.load(),
                counts.failed.load(), took.count());
    return counts.failed ? 1 : 0;
}
