#pragma once

// What the service counts for its operator, answered at /metrics in the Prometheus text format.
// Counters are atomics bumped from any connection's thread without a lock.

#include "ClickFilter.h"
#include "LinkPolicy.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace Share {

// Why a connection was closed as soon as it was accepted.
enum class ConnectionRefusal
{
    PerClient, // its address held --max-connections-per-client
    Full,      // every slot busy, none idle or waiting to give way
};

// What held a creation back.
enum class CreationHold
{
    Address, // the client's address or IPv6 /64
    Network56,
    Network48,
    Service, // --create-ceiling
};

// What a request asked for, as the counters group requests.
enum class RequestKind
{
    Create,   // /index.php
    Redirect, // a path the shape of a short code
    Health,   // /healthz
    Metrics,  // /metrics
    Other,
};

// Durations in buckets with fixed upper bounds; each observation lands in one, and the rendering
// adds them up as Prometheus's cumulative buckets.
class DurationHistogram
{
public:
    static constexpr std::array<double, 14> Bounds{0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                                   0.1,    0.25,  0.5,    1,     2.5,  5,     10};

    void observe(std::chrono::steady_clock::duration duration);
    // The _bucket, _sum and _count lines of `name` with `labels` ("kind=\"create\"").
    void render(std::string& out, std::string_view name, std::string_view labels) const;

private:
    std::array<std::atomic<std::uint64_t>, Bounds.size() + 1> counts_{}; // the last: beyond all
    std::atomic<std::uint64_t> nanoseconds_{0};
};

class ServiceMetrics
{
public:
    // An answer sent with `status`; for creations and redirects, `took` since the head came.
    void countRequest(RequestKind kind, unsigned status, std::chrono::steady_clock::duration took);
    void countLinkCreated() { ++linksCreated_; }
    void countRedirect() { ++redirects_; }
    void countRefusal(Refusal refusal);
    void countRateLimited(CreationHold heldBy);
    void countStoreError() { ++storeErrors_; }
    void countRefusedConnection(ConnectionRefusal reason);
    void countEvictedConnection() { ++evictedConnections_; }
    void countHeaderTimeout() { ++headerTimeouts_; }
    void countFramingFault() { ++framingFaults_; }
    void countMiss() { ++misses_; }
    void countMissRefused() { ++missesRefused_; }
    void countLookupShed() { ++lookupsShed_; }
    void countDisabledLinkAsked() { ++disabledLinksAsked_; }
    void countClick() { clicks_.fetch_add(1, std::memory_order_relaxed); }
    void countUncountedClick(UncountedClick reason);
    // Clicks dropped by the bound on those held in memory, since the start.
    void noteClicksDropped(std::uint64_t total) { clicksDropped_ = total; }

    // The exposition text (format version 0.0.4), with the gauge of `openConnections`.
    std::string render(std::size_t openConnections) const;

private:
    static constexpr std::size_t Kinds = 5;
    static constexpr unsigned LowestStatus = 100;
    static constexpr std::size_t Statuses = 500; // 100 to 599

    std::array<std::array<std::atomic<std::uint64_t>, Statuses>, Kinds> requests_{};
    DurationHistogram createDurations_;
    DurationHistogram redirectDurations_;
    std::atomic<std::uint64_t> linksCreated_{0};
    std::atomic<std::uint64_t> redirects_{0};
    std::array<std::atomic<std::uint64_t>, AllRefusals.size()> refusals_{};
    std::atomic<std::uint64_t> rateLimited_{0};
    std::array<std::atomic<std::uint64_t>, 4> heldBy_{};
    std::atomic<std::uint64_t> storeErrors_{0};
    std::array<std::atomic<std::uint64_t>, 2> refusedConnections_{};
    std::atomic<std::uint64_t> evictedConnections_{0};
    std::atomic<std::uint64_t> headerTimeouts_{0};
    std::atomic<std::uint64_t> framingFaults_{0};
    std::atomic<std::uint64_t> misses_{0};
    std::atomic<std::uint64_t> missesRefused_{0};
    std::atomic<std::uint64_t> lookupsShed_{0};
    std::atomic<std::uint64_t> disabledLinksAsked_{0};
    std::atomic<std::uint64_t> clicks_{0};
    std::array<std::atomic<std::uint64_t>, AllUncountedClicks.size()> uncountedClicks_{};
    std::atomic<std::uint64_t> clicksDropped_{0};
};

} // namespace Share
