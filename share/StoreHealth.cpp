/*
 * Keeps a current verdict on whether the store takes writes. A background thread probes it every
 * Interval, failures reported from outside go through the same fail(), and problem() only reads
 * the kept answer under the mutex. A swapped file is final: once swapped_ is set, neither a good
 * check nor another failure changes the verdict.
 */
#include "StoreHealth.h"

#include "LinkStore.h"
#include "ServiceLog.h"

#include <utility>

namespace Share {

StoreHealth::StoreHealth(LinkStore& store, Stop stop) : store_(store), stop_(std::move(stop)) {}

// Without start() there is no thread to join.
StoreHealth::~StoreHealth()
{
    if (thread_.joinable()) {
        thread_.request_stop();
        wake_.notify_all();
        thread_.join();
    }
}

void StoreHealth::start()
{
    // Runs before the thread exists, so problem() has a real answer once start() returns.
    check();
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

void StoreHealth::run(std::stop_token stop)
{
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
        // The predicate is never true, so the wait ends only when Interval has passed or a stop is
        // requested.
        wake_.wait_for(lock, stop, Interval, [] { return false; });
        if (stop.stop_requested())
            return;
        // check() takes this same mutex, so holding it here would deadlock.
        lock.unlock();
        check();
        lock.lock();
    }
}

void StoreHealth::check()
{
    std::optional<std::string> problem;
    try {
        problem = store_.probe();
    } catch (const StoreSwapped& error) {
        swapped(error.what());
        return;
    } catch (const std::exception& error) {
        problem = error.what();
    }
    if (problem) {
        fail(*problem);
        return;
    }
    // If a creation fails between two checks, the next good check only clears the flag, and the
    // one after that ends the failure unless another creation failed in between.
    const std::lock_guard lock(mutex_);
    // A creation failing since the last check outweighs one small write that went through.
    if (std::exchange(creationFailedSinceCheck_, false) || swapped_)
        return;
    if (problem_) {
        problem_.reset();
        LogLine("the store keeps new links again", LogPriority::Notice);
    }
}

std::optional<std::string> StoreHealth::problem() const
{
    const std::lock_guard lock(mutex_);
    return problem_;
}

void StoreHealth::creationFailed(const std::string& reason)
{
    {
        const std::lock_guard lock(mutex_);
        creationFailedSinceCheck_ = true;
    }
    // Called with the mutex released, since fail() locks it again.
    fail(reason);
}

void StoreHealth::fail(const std::string& reason)
{
    const std::lock_guard lock(mutex_);
    if (swapped_)
        return;
    if (!problem_)
        LogLine("the store cannot keep new links (" + reason +
                    "); creations and /healthz answer 503 until it can",
                LogPriority::Warning);
    // Kept up to date at each failure, though only the first is logged.
    problem_ = reason;
}

// The check thread and the writer may both report the swap; the flag lets only the first go on.
// Logging and stop_ come after the lock is released, so the callback may call problem().
void StoreHealth::swapped(const std::string& reason)
{
    {
        const std::lock_guard lock(mutex_);
        if (swapped_)
            return;
        swapped_ = true;
        problem_ = reason;
    }
    LogLine(reason + "; stopping, for the service to start again on the file now there",
            LogPriority::Error);
    if (stop_)
        stop_();
}

} // namespace Share
