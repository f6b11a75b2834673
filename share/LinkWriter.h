#pragma once

// The one thread that writes new links. Creations wait in a queue; the thread takes all that
// wait, commits them in one transaction (one wait for the disk however many they are) and only
// then answers each.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace Share {

class LinkStore;
class StoreHealth;

class LinkWriter
{
public:
    // The link's code once it is on disk; nullopt when the store failed. Called on the writer's
    // thread: it should hand the answer on and return. What it holds is let go as it returns.
    using Answer = std::function<void(std::optional<std::string> code)>;

    // Failures go to `health` when there is one (which says them), else to the log.
    explicit LinkWriter(LinkStore& store, StoreHealth* health = nullptr);
    // Answers what is queued, then stops.
    ~LinkWriter();
    LinkWriter(const LinkWriter&) = delete;
    LinkWriter& operator=(const LinkWriter&) = delete;

    void submit(std::string link, Answer answer);

private:
    struct Pending
    {
        std::string link;
        Answer answer;
    };

    void run();

    LinkStore& store_;
    StoreHealth* health_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Pending> pending_;
    bool stopping_ = false;
    std::thread thread_; // last: it starts once the rest is ready
};

} // namespace Share
