#pragma once

// Where a lookup that may wait for the store waits: a few threads of their own, so that a slow or
// frozen store holds up only the requests that need it, never a connection's thread and the
// others on it. The queue is bounded: when the store cannot keep up, a new lookup is refused at
// once rather than left to wait behind thousands.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace Share {

class LookupPool
{
public:
    using Job = std::function<void()>;

    static constexpr std::size_t DefaultThreads = 4;
    static constexpr std::size_t DefaultQueue = 4096;

    explicit LookupPool(std::size_t threads = DefaultThreads,
                        std::size_t queueLimit = DefaultQueue);
    // Runs what is queued, then stops.
    ~LookupPool();
    LookupPool(const LookupPool&) = delete;
    LookupPool& operator=(const LookupPool&) = delete;

    // Runs `job` on one of the pool's threads; false, and `job` dropped, when the queue is full.
    bool submit(Job job);

private:
    void run();

    const std::size_t queueLimit_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    std::vector<std::thread> threads_; // last: they start once the rest is ready
};

} // namespace Share
