#include "ConnectionSlots.h"

#include <algorithm>
#include <cstring>

namespace Share {

namespace net = boost::asio;

ConnectionSlots::Slot::~Slot()
{
    if (slots_)
        slots_->release(record_);
}

ConnectionSlots::Slot& ConnectionSlots::Slot::operator=(Slot&& other) noexcept
{
    if (this != &other) {
        if (slots_)
            slots_->release(record_);
        slots_ = std::exchange(other.slots_, nullptr);
        record_ = other.record_;
    }
    return *this;
}

void ConnectionSlots::Slot::waitingForHead(Clock::time_point now)
{
    const std::lock_guard lock(slots_->mutex_);
    // A connection that has begun to wait keeps its place however many bytes it sends.
    if (record_->state != State::WaitingForHead)
        slots_->move(record_, State::WaitingForHead, now);
}

void ConnectionSlots::Slot::idle(Clock::time_point now)
{
    const std::lock_guard lock(slots_->mutex_);
    if (record_->state != State::Idle)
        slots_->move(record_, State::Idle, now);
}

void ConnectionSlots::Slot::busy()
{
    const std::lock_guard lock(slots_->mutex_);
    slots_->move(record_, State::Busy, Clock::time_point());
}

void ConnectionSlots::Slot::setCloser(Closer close)
{
    const std::lock_guard lock(slots_->mutex_);
    if (record_->state == State::Evicted)
        return;
    record_->close = std::move(close);
    if (!record_->close)
        slots_->move(record_, State::Busy, Clock::time_point());
}

bool ConnectionSlots::Slot::evicted() const
{
    const std::lock_guard lock(slots_->mutex_);
    return record_->state == State::Evicted;
}

ConnectionSlots::ConnectionSlots(std::size_t limit, std::optional<std::size_t> perClient)
    : limit_(limit), perClient_(perClient ? *perClient : DefaultPerClient(limit))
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

std::list<ConnectionSlots::Record>& ConnectionSlots::listOf(State state)
{
    switch (state) {
    case State::WaitingForHead:
        return waiting_;
    case State::Idle:
        return idle_;
    case State::Evicted:
        return evicted_;
    case State::Busy:
        break;
    }
    return busy_;
}

void ConnectionSlots::move(std::list<Record>::iterator record, State state, Clock::time_point now)
{
    if (record->state == State::Evicted)
        return;
    // Without a closer a connection cannot be ended for room.
    if (!record->close && (state == State::WaitingForHead || state == State::Idle))
        state = State::Busy;
    std::list<Record>& from = listOf(record->state);
    std::list<Record>& to = listOf(state);
    // In order of `since`: marks come in the order of time, so the place is found at the end
    // at once but for a few made at the same moment on other threads.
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

void ConnectionSlots::release(std::list<Record>::iterator record)
{
    const std::lock_guard lock(mutex_);
    if (record->state != State::Evicted)
        uncount(*record);
    listOf(record->state).erase(record);
}

ConnectionSlots::Acquired ConnectionSlots::acquire(const net::ip::address& peer, bool trusted,
                                                   Closer close, Clock::time_point now)
{
    Closer victimClose;
    Acquired acquired{std::nullopt, Admission::Admitted};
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
            std::list<Record>& from = !idle_.empty() ? idle_ : waiting_;
            if (from.empty())
                return {std::nullopt, Admission::Full};
            const auto victim = from.begin();
            uncount(*victim);
            victimClose = std::move(victim->close);
            evicted_.splice(evicted_.end(), from, victim);
            victim->state = State::Evicted;
            evictions_.fetch_add(1, std::memory_order_relaxed);
            acquired.admission = Admission::AdmittedMakingRoom;
        }
        open_.fetch_add(1, std::memory_order_relaxed);
        if (client)
            ++perAddress_[*client];
        busy_.push_back(Record{State::Busy, now, client, std::move(close)});
        acquired.slot.emplace(Slot(*this, std::prev(busy_.end())));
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
