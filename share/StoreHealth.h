#pragma once

// Whether the store keeps new links, as /healthz answers it: checked once a second on a thread of
// its own (a write and a read, as a creation needs) and kept, so that asking costs a request no
// wait for the disk however often it is asked. A failure is said once when it starts and once
// when it ends; a creation that fails in between keeps it failing, so the log does not flap while
// a full disk takes a small write now and then. A store whose file was swapped is said at error
// level and the service is told to stop.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace Share {

class LinkStore;

class StoreHealth
{
public:
    // Called once, from the thread that saw it, when the store's file is no longer the one open.
    using Stop = std::function<void()>;

    static constexpr std::chrono::seconds Interval{1};

    StoreHealth(LinkStore& store, Stop stop);
    ~StoreHealth();
    StoreHealth(const StoreHealth&) = delete;
    StoreHealth& operator=(const StoreHealth&) = delete;

    // Checks once now, then every Interval on a thread of its own until destroyed.
    void start();

    // One check on the caller's thread.
    void check();

    // Why the store cannot keep new links, as last seen; nullopt when it can.
    std::optional<std::string> problem() const;

    // From the writer: a batch of creations failed, or found the store swapped.
    void creationFailed(const std::string& reason);
    void swapped(const std::string& reason);

private:
    void fail(const std::string& reason);
    void run(std::stop_token stop);

    LinkStore& store_;
    Stop stop_;
    mutable std::mutex mutex_;
    std::optional<std::string> problem_;
    bool creationFailedSinceCheck_ = false;
    bool swapped_ = false;
    std::condition_variable_any wake_;
    std::jthread thread_;
};

} // namespace Share
