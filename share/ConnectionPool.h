#pragma once

// Idle connections to a store, kept for the next call instead of opening one per call. A call
// takes an idle connection, or opens one when none is idle, and gives it back only once its work
// has succeeded: a connection whose state is unknown after a failure is closed, never handed to
// the next call.

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace Share {

template <typename Connection>
class ConnectionPool
{
public:
    // A connection taken for one call; closed at the end unless given back.
    class Lease
    {
    public:
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;

        Connection& operator*() const { return *connection_; }
        Connection* operator->() const { return connection_.get(); }

        // Whether it was idle in the pool rather than opened for this call.
        bool reused() const { return reused_; }

        void giveBack() { pool_.keep(std::move(connection_)); }

    private:
        friend class ConnectionPool;
        Lease(ConnectionPool& pool, std::unique_ptr<Connection> connection, bool reused)
            : pool_(pool), connection_(std::move(connection)), reused_(reused)
        {}

        ConnectionPool& pool_;
        std::unique_ptr<Connection> connection_;
        bool reused_;
    };

    // An idle connection, or the one `open` gives (outside the lock) when none is idle.
    template <typename Open>
    Lease take(Open&& open)
    {
        {
            const std::lock_guard lock(mutex_);
            if (!idle_.empty()) {
                std::unique_ptr<Connection> connection = std::move(idle_.back());
                idle_.pop_back();
                return Lease(*this, std::move(connection), true);
            }
        }
        return Lease(*this, std::forward<Open>(open)(), false);
    }

    void keep(std::unique_ptr<Connection> connection)
    {
        if (!connection)
            return;
        const std::lock_guard lock(mutex_);
        idle_.push_back(std::move(connection));
    }

    // Closes the idle connections: once one is found dead (the server restarted), the others
    // opened before it are too.
    void closeIdle()
    {
        std::vector<std::unique_ptr<Connection>> closing;
        {
            const std::lock_guard lock(mutex_);
            closing.swap(idle_);
        }
    }

private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<Connection>> idle_;
};

} // namespace Share
