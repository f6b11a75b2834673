#include "ConnectionSlots.h"

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

namespace Share {

namespace net = boost::asio;

ConnectionSlots::Slot::~Slot()
{
    if (slots_)
        slots_->release(*shard_, record_);
}

ConnectionSlots::Slot& ConnectionSlots::Slot::operator=(Slot&& other) noexcept
{
    if (this != &other) {
        if (slots_)
            slots_->release(*shard_, record_);
        slots_ = std::exchange(other.slots_, nullptr);
        shard_ = other.shard_;
        record_ = other.record_;
    }
    return *this;
}

void ConnectionSlots::Slot::waitingForHead(Clock::time_point now)
{
    const std::lock_guard lock(shard_->mutex);
    // A connection that has begun to wait keeps its place however many bytes it sends.
    if (record_->state != State::WaitingForHead)
        shard_->move(record_, State::WaitingForHead, now);
}

void ConnectionSlots::Slot::idle(Clock::time_point now)
{
    const std::lock_guard lock(shard_->mutex);
    if (record_->state != State::Idle)
        shard_->move(record_, State::Idle, now);
}

void ConnectionSlots::Slot::busy()
{
    const std::lock_guard lock(shard_->mutex);
    shard_->move(record_, State::Busy, Clock::time_point());
}

void ConnectionSlots::Slot::setCloser(Closer close)
{
    const std::lock_guard lock(shard_->mutex);
    if (record_->state == State::Evicted)
        return;
    record_->close = std::move(close);
    if (!record_->close)
        shard_->move(record_, State::Busy, Clock::time_point());
}

bool ConnectionSlots::Slot::evicted() const
{
    const std::lock_guard lock(shard_->mutex);
    return record_->state == State::Evicted;
}

ConnectionSlots::ConnectionSlots(std::size_t limit, std::optional<std::size_t> perClient)
    : limit_(limit), perClient_(perClient ? *perClient : DefaultPerClient(limit)),
      shards_(std::make_unique<Shard[]>(ShardCount))
{}

std::size_t ConnectionSlots::ClientKeyHash::operator()(const ClientKey& key) const
{
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    std::memcpy(&high, key.data(), 8);
    std::memcpy(&low, key.data() + 8, 8);
    // Keys are chosen by clients: mixed, so that neighbouring networks spread over the buckets.
    std::uint64_t mixed = high * 0x9E3779B97F4A7C15ULL ^ (low + 0x632BE59BD9B4E019ULL);
    mixed ^= mixed >> 29;
    mixed *= 0xBF58476D1CE4E5B9ULL;
    mixed ^= mixed >> 32;
    return static_cast<std::size_t>(mixed);
}

ConnectionSlots::ClientKey ConnectionSlots::KeyOf(const net::ip::address& peer)
{
    if (peer.is_v4())
        return net::ip::make_address_v6(net::ip::v4_mapped, peer.to_v4()).to_bytes();
    ClientKey key = peer.to_v6().to_bytes();
    // An IPv6 client has its /64 to pick addresses from.
    if (!peer.to_v6().is_v4_mapped())
        std::fill(key.begin() + 8, key.end(), 0);
    return key;
}

ConnectionSlots::Shard& ConnectionSlots::shardOfThisThread()
{
    return shards_[std::hash<std::thread::id>()(std::this_thread::get_id()) % ShardCount];
}

std::list<ConnectionSlots::Record>& ConnectionSlots::Shard::listOf(State state)
{
    switch (state) {
    case State::WaitingForHead:
        return waiting;
    case State::Idle:
        return idle;
    case State::Evicted:
        return evicted;
    case State::Busy:
        break;
    }
    return busy;
}

void ConnectionSlots::Shard::move(std::list<Record>::iterator record, State state,
                                  Clock::time_point now)
{
    if (record->state == State::Evicted)
        return;
    // Without a closer a connection cannot be ended for room.
    if (!record->close && (state == State::WaitingForHead || state == State::Idle))
        state = State::Busy;
    std::list<Record>& from = listOf(record->state);
    std::list<Record>& to = listOf(state);
    // In order of `since`: marks come in the order of time, so the place is found at the end
    // at once but for a few made at the same moment.
    auto place = to.end();
    if (state == State::WaitingForHead || state == State::Idle) {
        while (place != to.begin() && std::prev(place)->since > now)
            --place;
    }
    to.splice(place, from, record);
    record->state = state;
    record->since = now;
}

void ConnectionSlots::uncount(Record& record)
{
    open_.fetch_sub(1, std::memory_order_relaxed);
    if (!record.client)
        return;
    const auto found = perAddress_.find(*record.client);
    if (found != perAddress_.end() && --found->second == 0)
        perAddress_.erase(found);
}

void ConnectionSlots::release(Shard& shard, std::list<Record>::iterator record)
{
    const std::lock_guard lock(mutex_);
    const std::lock_guard shardLock(shard.mutex);
    if (record->state != State::Evicted)
        uncount(*record);
    shard.listOf(record->state).erase(record);
}

std::optional<ConnectionSlots::Closer> ConnectionSlots::evictOne()
{
    // Every shard held while the oldest of their heads is chosen, so that none moves meanwhile.
    std::vector<std::unique_lock<BriefMutex>> locks;
    locks.reserve(ShardCount);
    for (std::size_t i = 0; i < ShardCount; ++i)
        locks.emplace_back(shards_[i].mutex);
    for (const State state : {State::Idle, State::WaitingForHead}) {
        Shard* oldest = nullptr;
        for (std::size_t i = 0; i < ShardCount; ++i) {
            const std::list<Record>& candidates = shards_[i].listOf(state);
            if (!candidates.empty() &&
                (!oldest || candidates.front().since < oldest->listOf(state).front().since))
                oldest = &shards_[i];
        }
        if (!oldest)
            continue;
        std::list<Record>& from = oldest->listOf(state);
        const auto victim = from.begin();
        uncount(*victim);
        Closer close = std::move(victim->close);
        oldest->evicted.splice(oldest->evicted.end(), from, victim);
        victim->state = State::Evicted;
        evictions_.fetch_add(1, std::memory_order_relaxed);
        return close;
    }
    return std::nullopt;
}

ConnectionSlots::Acquired ConnectionSlots::acquire(const net::ip::address& peer, bool trusted,
                                                   Closer close, Clock::time_point now)
{
    Closer victimClose;
    Acquired acquired{std::nullopt, Admission::Admitted};
    Shard& home = shardOfThisThread();
    {
        const std::lock_guard lock(mutex_);
        std::optional<ClientKey> client;
        if (!trusted) {
            client = KeyOf(peer);
            const auto held = perAddress_.find(*client);
            if (held != perAddress_.end() && held->second >= perClient_)
                return {std::nullopt, Admission::ClientFull};
        }
        if (open() >= limit_) {
            std::optional<Closer> evicted = evictOne();
            if (!evicted)
                return {std::nullopt, Admission::Full};
            victimClose = std::move(*evicted);
            acquired.admission = Admission::AdmittedMakingRoom;
        }
        open_.fetch_add(1, std::memory_order_relaxed);
        if (client)
            ++perAddress_[*client];
        const std::lock_guard shardLock(home.mutex);
        home.busy.push_back(Record{State::Busy, now, client, std::move(close)});
        acquired.slot.emplace(Slot(*this, home, std::prev(home.busy.end())));
    }
    if (victimClose)
        victimClose();
    return acquired;
}

std::optional<ConnectionSlots::Slot> ConnectionSlots::take()
{
    auto acquired = acquire(net::ip::address(), true);
    return std::move(acquired.slot);
}

std::size_t ConnectionSlots::openFrom(const net::ip::address& peer) const
{
    const std::lock_guard lock(mutex_);
    const auto found = perAddress_.find(KeyOf(peer));
    return found == perAddress_.end() ? 0 : found->second;
}

} // namespace Share
