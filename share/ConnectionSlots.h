#pragma once

// The cap on open connections, and who gives way when it is reached. Each connection holds a
// slot while it lives. One client address (an IPv6 client's /64) holds at most its own cap of
// them, unless it is a trusted proxy, whose connections carry many clients. When every slot is
// taken, a new connection takes the slot of the connection idle longest between requests, else
// of the one that has waited longest for a request's head (a new connection waits for its first
// head from its accept); it is refused only when every connection is busy reading a head that
// has come or answering.
//
// A connection tells its slot what it is doing; until it first does, it counts as busy. A slot
// taken for room is no longer counted, and its connection's closer is called to end it.
//
// What connections are doing is kept in shards by the thread that took the slot, the thread the
// connection lives on, so that the marks made on each request meet no other thread; the counts
// by address, and the choice of whom to close, take one lock for all, only as connections come
// and go.

#include "BriefMutex.h"

#include <boost/asio/ip/address.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

namespace Share {

class ConnectionSlots
{
    struct Record;
    struct Shard;

public:
    using Clock = std::chrono::steady_clock;
    // Called once when a connection's slot is taken for room: on the thread that asked for the
    // slot, with no lock of these slots held. It must not block; it posts the close to the
    // connection's own thread.
    using Closer = std::function<void()>;

    // Enough for a busy instance; each connection takes a descriptor and some kilobytes.
    static constexpr std::size_t DefaultLimit = 10000;
    // One address may hold a tenth of the slots.
    static constexpr std::size_t DefaultPerClient(std::size_t limit)
    {
        return limit / 10 > 0 ? limit / 10 : 1;
    }

    class Slot
    {
    public:
        ~Slot();
        Slot(Slot&& other) noexcept
            : slots_(std::exchange(other.slots_, nullptr)), shard_(other.shard_),
              record_(other.record_)
        {}
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        Slot& operator=(Slot&& other) noexcept;

        // Waiting for a request's head, from the accept or from the first byte of a request
        // after the last; the wait counts from the first call of a row of them.
        void waitingForHead(Clock::time_point now = Clock::now());
        // Answered, and nothing of the next request read yet.
        void idle(Clock::time_point now = Clock::now());
        // Reading a head that has come, or answering: never closed for room.
        void busy();
        // The closer, when it was not given with the slot.
        void setCloser(Closer close);
        // Whether the slot was taken for room.
        bool evicted() const;

    private:
        friend class ConnectionSlots;
        Slot(ConnectionSlots& slots, Shard& shard, std::list<Record>::iterator record)
            : slots_(&slots), shard_(&shard), record_(record)
        {}

        ConnectionSlots* slots_;
        Shard* shard_;
        std::list<Record>::iterator record_;
    };

    enum class Admission
    {
        Admitted,
        AdmittedMakingRoom, // another connection's slot was taken
        ClientFull,         // the address holds its cap
        Full,               // every connection busy
    };

    struct Acquired
    {
        std::optional<Slot> slot;
        Admission admission;
    };

    // At most `limit` open connections, and `perClient` from one address.
    explicit ConnectionSlots(std::size_t limit = DefaultLimit,
                             std::optional<std::size_t> perClient = std::nullopt);
    ConnectionSlots(const ConnectionSlots&) = delete;
    ConnectionSlots& operator=(const ConnectionSlots&) = delete;

    // A slot for a connection from `peer`; `trusted` when the peer is a trusted proxy.
    Acquired acquire(const boost::asio::ip::address& peer, bool trusted, Closer close = {},
                     Clock::time_point now = Clock::now());
    // A slot counted against the limit alone; nullopt when all are taken and none can be made.
    std::optional<Slot> take();

    std::size_t open() const { return open_.load(std::memory_order_relaxed); }
    std::size_t openFrom(const boost::asio::ip::address& peer) const;
    std::size_t limit() const { return limit_; }
    std::size_t perClient() const { return perClient_; }
    // Slots taken for room so far.
    std::size_t evictions() const { return evictions_.load(std::memory_order_relaxed); }

private:
    using ClientKey = std::array<unsigned char, 16>;

    struct ClientKeyHash
    {
        std::size_t operator()(const ClientKey& key) const;
    };

    enum class State
    {
        Busy,
        WaitingForHead,
        Idle,
        Evicted,
    };

    struct Record
    {
        State state = State::Busy;
        Clock::time_point since{};
        std::optional<ClientKey> client; // counted against its cap
        Closer close;
    };

    // Each list in the order of `since`, the longest first; a slot's record moves between them.
    struct alignas(64) Shard // on cache lines of its own
    {
        BriefMutex mutex;
        std::list<Record> busy;
        std::list<Record> waiting;
        std::list<Record> idle;
        std::list<Record> evicted; // until their connections end

        std::list<Record>& listOf(State state);
        void move(std::list<Record>::iterator record, State state, Clock::time_point now);
    };

    static ClientKey KeyOf(const boost::asio::ip::address& peer);
    Shard& shardOfThisThread();
    // Takes the slot of the connection idle longest, else waiting longest, with mutex_ held;
    // its closer, or none when every connection is busy.
    std::optional<Closer> evictOne();
    void uncount(Record& record);
    void release(Shard& shard, std::list<Record>::iterator record);

    const std::size_t limit_;
    const std::size_t perClient_;
    std::atomic<std::size_t> open_{0};
    std::atomic<std::size_t> evictions_{0};
    mutable BriefMutex mutex_; // before any shard's, when both are taken
    std::unordered_map<ClientKey, std::size_t, ClientKeyHash> perAddress_;
    static constexpr std::size_t ShardCount = 64;
    std::unique_ptr<Shard[]> shards_;
};

} // namespace Share
