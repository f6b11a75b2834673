/*
 * Runs one background thread that carries state changes from the store into memory and click
 * counts from memory into the store. Both directions run under mutex_, whether started by the
 * thread's timer or by catchUp(), so they never overlap. The constructor loads the disabled codes
 * before the thread starts, and the destructor joins the thread before it writes the last clicks.
 */
#include "StoreUpkeep.h"

#include "ClickCounts.h"
#include "DisabledCodes.h"
#include "LinkStore.h"
#include "Metrics.h"
#include "ServiceLog.h"

#include <numeric>

namespace Share {

StoreUpkeep::StoreUpkeep(LinkStore& store, DisabledCodes& disabled, ClickCounts& clicks,
                         ServiceMetrics& metrics)
    : store_(store), disabled_(disabled), clicks_(clicks), metrics_(metrics)
{
    const DisabledNow now = store_.disabledNow();
    disabled_.replace(now.codes);
    // Later reads go on from this change, so none made after the first load is missed.
    lastChange_ = now.lastChange;
    thread_ = std::thread([this] { run(); });
}

StoreUpkeep::~StoreUpkeep()
{
    {
        const std::lock_guard lock(mutex_);
        // Set under the mutex, so that the thread cannot test the flag, miss the notification and
        // then sleep on.
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
    // A store failing on the way out is given a few seconds to come back (systemd waits 30).
    const auto deadline = std::chrono::steady_clock::now() + StopWait;
    const std::lock_guard lock(mutex_);
    // Writes at least once, then tries every 100 ms until StopWait is over. A failed write has put
    // its clicks back, so take() below finds them to count.
    while (!writeClicks()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            const auto left = clicks_.take();
            const std::uint64_t lost = std::accumulate(
                left.begin(), left.end(), std::uint64_t{0},
                [](std::uint64_t sum, const DayClicks& each) { return sum + each.clicks; });
            LogLine("warning: " + std::to_string(lost) + " clicks not written: the store fails");
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

bool StoreUpkeep::catchUp()
{
    const std::lock_guard lock(mutex_);
    const bool changes = readChanges();
    // writeClicks() stands first so that it runs even when reading the changes failed.
    return writeClicks() && changes;
}

void StoreUpkeep::run()
{
    auto nextClicks = std::chrono::steady_clock::now() + ClicksEvery;
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        // The wait releases the mutex, which is otherwise held through the store calls; this is
        // when catchUp() gets its turn.
        wake_.wait_for(lock, ChangesEvery, [this] { return stopping_; });
        if (stopping_)
            break;
        readChanges();
        if (std::chrono::steady_clock::now() >= nextClicks) {
            writeClicks();
            // Counted from the end of the write, so a slow store does not make writes pile up.
            nextClicks = std::chrono::steady_clock::now() + ClicksEvery;
        }
    }
}

bool StoreUpkeep::readChanges()
{
    try {
        const std::vector<StateChange> changes = store_.changesSince(lastChange_);
        if (changes.empty())
            return true;
        disabled_.apply(changes);
        for (const StateChange& change : changes)
            store_.forgetCached(change.code);
        // Moved on last: if the store throws earlier, the same changes are read again next time.
        // Taking the last entry's id relies on the changes coming in ascending order.
        lastChange_ = changes.back().id;
        return true;
    } catch (const StoreError&) {
        return false; // the store says so itself, or the clicks do below
    }
}

bool StoreUpkeep::writeClicks()
{
    std::vector<DayClicks> batch = clicks_.take();
    // Passed on before the empty check, so drops are reported even when there is nothing to write.
    metrics_.noteClicksDropped(clicks_.dropped());
    if (batch.empty())
        return true;
    try {
        store_.addClicks(batch);
    } catch (const StoreError& error) {
        // Only the first failure of an outage is logged, and the first batch written after it logs
        // the recovery.
        if (!failing_)
            LogLine(std::string("cannot write clicks, keeping them in memory: ") + error.what());
        failing_ = true;
        clicks_.putBack(std::move(batch));
        return false;
    }
    if (failing_)
        LogLine("clicks are written again");
    failing_ = false;
    return true;
}

} // namespace Share
