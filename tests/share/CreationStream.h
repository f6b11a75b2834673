/*
 * Keeps several threads sending share requests to a local port, so that a test can act on the
 * service meanwhile. The constructor starts the threads, which write results under one mutex and
 * watch an atomic flag; stop() or the destructor ends them. made() and statuses() copy under the
 * same mutex, so both may be called while requests still run.
 */
#pragma once

// Clients making new links one after another against a running service until stopped: each link
// answered with a short link recorded with when it was asked and when the answer came. Bounded by
// count as well as by stop().

#include "ShareClient.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CreationStream
{
public:
    using Clock = std::chrono::steady_clock;

    struct Made
    {
        std::string link;
        std::string code;
        Clock::time_point asked;
        Clock::time_point answered;
    };

    CreationStream(int port, std::string base, std::string name, int clients = 4)
    {
        for (int c = 0; c < clients; ++c) {
            clients_.emplace_back([this, port, base, name, c] {
                httplib::Client client("127.0.0.1", port);
                client.set_connection_timeout(2);
                client.set_read_timeout(5);
                client.set_url_encode(false);
                for (int i = 0; i < 20000 && !stop_; ++i) {
                    // Name, client number and counter make each link differ within a stream; two
                    // streams need different names to stay apart.
                    const std::string link = "https://item.taobao.com/item.htm?id=" + name + "-" +
                                             std::to_string(c) + "-" + std::to_string(i);
                    // The two times bracket the whole request, so whatever the service did for
                    // this link lies between them.
                    const auto asked = Clock::now();
                    const auto answer = client.Get(ShortenPath(link));
                    const auto answered = Clock::now();
                    const std::lock_guard lock(mutex_);
                    ++statuses_[answer ? answer->status : 0];
                    if (answer && answer->status == 200) {
                        const std::string code = CodeOf(ShortUrlOf(answer->body), base);
                        // A 200 whose body yields no code under base is counted in statuses_ but
                        // not recorded here.
                        if (!code.empty())
                            made_.push_back({link, code, asked, answered});
                    }
                    if (!answer)
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
            });
        }
    }

    ~CreationStream() { stop(); }
    CreationStream(const CreationStream&) = delete;
    CreationStream& operator=(const CreationStream&) = delete;

    void stop()
    {
        stop_ = true;
        // Destroying a jthread joins it, so this waits for requests in hand; a second call finds
        // no threads.
        clients_.clear();
    }

    std::vector<Made> made() const
    {
        const std::lock_guard lock(mutex_);
        return made_;
    }

    std::map<int, int> statuses() const
    {
        const std::lock_guard lock(mutex_);
        return statuses_;
    }

private:
    std::atomic<bool> stop_ = false;
    mutable std::mutex mutex_;
    std::vector<Made> made_;
    std::map<int, int> statuses_;       // 0 for no answer
    std::vector<std::jthread> clients_; // last: joined before the rest goes
};
