#pragma once

// The one thread that keeps an instance in step with its store, off the request path: each
// moment it reads the disables and enables made since (by the operator's commands, on any
// instance) into DisabledCodes, dropping the codes from what is kept in front of the store; and
// at least once a second it writes the clicks counted in memory in one transaction. A batch the
// store does not take is put back and tried again, so an outage costs memory (bounded by
// ClickCounts) rather than clicks. Stopping writes what is left, waiting a little for a store
// that fails.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace Share {

class ClickCounts;
class DisabledCodes;
class LinkStore;
class ServiceMetrics;

class StoreUpkeep
{
public:
    static constexpr std::chrono::milliseconds ChangesEvery{250};
    static constexpr std::chrono::milliseconds ClicksEvery{500};
    static constexpr std::chrono::seconds StopWait{5};

    // Reads the codes disabled now before it returns; throws StoreError when it cannot.
    StoreUpkeep(LinkStore& store, DisabledCodes& disabled, ClickCounts& clicks,
                ServiceMetrics& metrics);
    // Writes the clicks still in memory, then stops.
    ~StoreUpkeep();
    StoreUpkeep(const StoreUpkeep&) = delete;
    StoreUpkeep& operator=(const StoreUpkeep&) = delete;

    // Reads the changes and writes the clicks now, on the calling thread: false when the store
    // failed either.
    bool catchUp();

private:
    void run();
    bool readChanges();
    bool writeClicks();

    LinkStore& store_;
    DisabledCodes& disabled_;
    ClickCounts& clicks_;
    ServiceMetrics& metrics_;
    std::int64_t lastChange_ = 0;
    bool failing_ = false;

    std::mutex mutex_; // one catching up at a time; and the stop
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_; // last: it starts once the rest is ready
};

} // namespace Share
