/*
 * Runs queued jobs in the order they came on a fixed set of threads, which share one mutex-guarded
 * queue and sleep while it is empty.
 */
#include "LookupPool.h"

namespace Share {

LookupPool::LookupPool(std::size_t threads, std::size_t queueLimit) : queueLimit_(queueLimit)
{
    for (std::size_t i = 0; i < threads; ++i)
        threads_.emplace_back([this] { run(); });
}

LookupPool::~LookupPool()
{
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_)
        thread.join();
}

bool LookupPool::submit(Job job)
{
    {
        const std::lock_guard lock(mutex_);
        if (jobs_.size() >= queueLimit_)
            return false;
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
    return true;
}

void LookupPool::run()
{
    while (true) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            // Empty here means stopping; while jobs remain the loop goes on, so the destructor's
            // join waits for them.
            if (jobs_.empty())
                return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // Run unlocked, so that a slow job blocks neither submit() nor the other threads.
        job();
    }
}

} // namespace Share
