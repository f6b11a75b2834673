#pragma once

// The links kept in a PostgreSQL database that any number of instances share. A link's one code
// is held by the database's unique constraints, not by a lock in this process: two instances
// asked for the same new link at once both answer the code that was committed first.
//
// Every call waits at most OperationTime. When the database fails, calls fail at once with
// StoreUnavailable for RetryPause, then the next call tries again: an outage costs requests no
// wait, and service resumes by itself.

#include "ConnectionPool.h"
#include "LinkStore.h"
#include "PostgresConnection.h"

#include <atomic>
#include <functional>
#include <mutex>

namespace Share {

class PostgresStore final : public LinkStore
{
public:
    // With the wait for a busy thread, an answer within a second.
    static constexpr std::chrono::milliseconds OperationTime{400};
    static constexpr std::chrono::milliseconds RetryPause{250};

    // Connects, and makes the tables or checks their version; throws StoreError when it cannot,
    // or when the database's schema is one this program does not know.
    // `operationTime` for a program that may wait longer than a request, such as the operator's
    // commands.
    PostgresStore(std::string address, CodeSource newCode,
                  std::chrono::milliseconds operationTime = OperationTime);

    std::optional<std::string> find(std::string_view code) override;
    std::vector<std::string> createAll(std::span<const std::string> links) override;
    std::optional<LinkRecord> record(std::string_view code) override;
    std::optional<std::string> codeOf(std::string_view link) override;
    void forEachLink(std::string_view containing, std::optional<std::chrono::sys_seconds> since,
                     const std::function<void(const LinkRecord&)>& each) override;
    std::vector<std::string> setDisabled(std::span<const std::string> codes, bool disabled,
                                         std::string_view reason) override;
    DisabledNow disabledNow() override;
    std::vector<StateChange> changesSince(std::int64_t after) override;
    void addClicks(std::span<const DayClicks> batch) override;
    std::vector<ClicksOnDay> dailyClicks(std::string_view code,
                                         std::chrono::sys_days from) override;
    bool healthy() override;
    // A row of the health table written and the links table read, in one transaction.
    std::optional<std::string> probe() override;
    std::uint64_t linksKept() const override { return links_.load(std::memory_order_relaxed); }
    const std::string& description() const override { return description_; }

private:
    using Work = std::function<void(PostgresConnection&, PostgresConnection::Clock::time_point)>;

    // Runs `work` on an idle connection or a new one. A kept connection found dead (the server
    // restarted) is closed with the other idle ones and the work tried once more on a new one.
    void withConnection(const Work& work);
    void markFailed(const std::exception& error);
    void markAnswering();

    std::string address_;
    std::string description_;
    CodeSource newCode_;
    std::chrono::milliseconds operationTime_;

    ConnectionPool<PostgresConnection> connections_;

    std::mutex stateMutex_;
    PostgresConnection::Clock::time_point pausedUntil_{};
    std::atomic<bool> failing_{false};
    std::atomic<bool> paused_{false};
    std::atomic<std::uint64_t> links_{0}; // counted at the start, added to by this instance
};

} // namespace Share
