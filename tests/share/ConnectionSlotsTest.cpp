// The connection slots: a cap per client address, and when all are taken, the connection idle
// longest gives way, then the one waiting longest for a head; on a clock the test moves.

#include "ConnectionSlots.h"

#include <gtest/gtest.h>

#include <latch>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using boost::asio::ip::make_address;
using Share::ConnectionSlots;
using Admission = ConnectionSlots::Admission;
using std::chrono::seconds;

const auto Start = ConnectionSlots::Clock::time_point() + std::chrono::hours(1);

// Connections by name, each closed (its slot dropped) when its closer is called, as a session
// ends itself.
class Connections
{
public:
    explicit Connections(ConnectionSlots& slots) : slots_(slots) {}

    Admission open(const std::string& name, const char* peer, seconds at, bool trusted = false)
    {
        auto acquired = slots_.acquire(
            make_address(peer), trusted,
            [this, name] {
                closed_.push_back(name);
                held_.erase(name); // the slot goes in the closer: no lock may be held
            },
            Start + at);
        if (acquired.slot)
            held_.emplace(name, std::move(*acquired.slot));
        return acquired.admission;
    }
    ConnectionSlots::Slot& operator[](const std::string& name) { return held_.at(name); }
    void drop(const std::string& name) { held_.erase(name); }
    std::vector<std::string> closed() { return std::exchange(closed_, {}); }

private:
    ConnectionSlots& slots_;
    std::map<std::string, ConnectionSlots::Slot> held_;
    std::vector<std::string> closed_;
};

TEST(ShareConnectionSlots, OneAddressHoldsAtMostItsShare)
{
    ConnectionSlots slots(100);
    EXPECT_EQ(slots.perClient(), 10U); // a tenth by default
    Connections connections(slots);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(connections.open("a" + std::to_string(i), "192.0.2.1", seconds(0)),
                  Admission::Admitted);
    EXPECT_EQ(connections.open("a-more", "192.0.2.1", seconds(0)), Admission::ClientFull);
    EXPECT_EQ(connections.open("b", "192.0.2.2", seconds(0)), Admission::Admitted);
    // An IPv6 client's /64 is one client; another /64 is another.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(connections.open("v6-" + std::to_string(i),
                                   ("2001:db8:1:2::" + std::to_string(i + 1)).c_str(), seconds(0)),
                  Admission::Admitted);
    EXPECT_EQ(connections.open("v6-more", "2001:db8:1:2:ffff::1", seconds(0)),
              Admission::ClientFull);
    EXPECT_EQ(connections.open("v6-other", "2001:db8:1:3::1", seconds(0)), Admission::Admitted);
    // A trusted proxy carries many clients: not capped per address, and not counted.
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(connections.open("proxy" + std::to_string(i), "127.0.0.1", seconds(0), true),
                  Admission::Admitted);
    EXPECT_EQ(slots.openFrom(make_address("127.0.0.1")), 0U);
    // A connection that ends gives its place back.
    connections.drop("a3");
    EXPECT_EQ(slots.openFrom(make_address("192.0.2.1")), 9U);
    EXPECT_EQ(connections.open("a-again", "::ffff:192.0.2.1", seconds(0)), Admission::Admitted);
    EXPECT_EQ(slots.open(), 10U + 1 + 10 + 1 + 30);
}

TEST(ShareConnectionSlots, TheIdleLongestGoFirstThenTheLongestWaiting)
{
    ConnectionSlots slots(4, 4);
    Connections connections(slots);
    connections.open("waiting", "192.0.2.1", seconds(0));
    connections["waiting"].waitingForHead(Start + seconds(1));
    connections.open("idle-later", "192.0.2.2", seconds(0));
    connections["idle-later"].idle(Start + seconds(5));
    connections.open("idle-sooner", "192.0.2.3", seconds(0));
    connections["idle-sooner"].idle(Start + seconds(3));
    connections.open("busy", "192.0.2.4", seconds(0)); // busy until told otherwise
    EXPECT_TRUE(connections.closed().empty());

    EXPECT_EQ(connections.open("new1", "198.51.100.1", seconds(10)), Admission::AdmittedMakingRoom);
    EXPECT_EQ(connections.closed(), std::vector<std::string>{"idle-sooner"});
    EXPECT_EQ(connections.open("new2", "198.51.100.2", seconds(10)), Admission::AdmittedMakingRoom);
    EXPECT_EQ(connections.closed(), std::vector<std::string>{"idle-later"});
    // Only one waiting for its head is left to give way.
    EXPECT_EQ(connections.open("new3", "198.51.100.3", seconds(10)), Admission::AdmittedMakingRoom);
    EXPECT_EQ(connections.closed(), std::vector<std::string>{"waiting"});
    // Every connection busy: the new one is refused, nobody closed.
    EXPECT_EQ(connections.open("new4", "198.51.100.4", seconds(10)), Admission::Full);
    EXPECT_TRUE(connections.closed().empty());
    EXPECT_EQ(slots.open(), 4U);
    EXPECT_EQ(slots.evictions(), 3U);

    // An idle connection gives way before one that has waited longer for a head.
    connections["new1"].waitingForHead(Start + seconds(11));
    connections["new2"].idle(Start + seconds(12));
    EXPECT_EQ(connections.open("new5", "198.51.100.5", seconds(13)), Admission::AdmittedMakingRoom);
    EXPECT_EQ(connections.closed(), std::vector<std::string>{"new2"});
    EXPECT_EQ(connections.open("new6", "198.51.100.6", seconds(13)), Admission::AdmittedMakingRoom);
    EXPECT_EQ(connections.closed(), std::vector<std::string>{"new1"});
}

TEST(ShareConnectionSlots, AWaitKeepsItsPlaceAndABusyConnectionIsSafe)
{
    ConnectionSlots slots(3, 3);
    Connections connections(slots);
    connections.open("slow", "192.0.2.1", seconds(0));
    connections["slow"].waitingForHead(Start + seconds(1));
    connections.open("quick", "192.0.2.2", seconds(0));
    connections["quick"].waitingForHead(Start + seconds(2));
    // A byte at a time does not make the slow one's wait any younger.
    connections["slow"].waitingForHead(Start + seconds(3));
    connections.open("answering", "192.0.2.3", seconds(0));
    connections["answering"].idle(Start + seconds(0));
    connections["answering"].busy(); // its next request came
    EXPECT_EQ(connections.open("new", "198.51.100.1", seconds(4)), Admission::AdmittedMakingRoom);
    EXPECT_EQ(connections.closed(), std::vector<std::string>{"slow"});
}

TEST(ShareConnectionSlots, ASlotTakenForRoomIsNotFreedTwice)
{
    ConnectionSlots slots(2, 2);
    // Held outside the closer, as a session whose close is still on its way holds its slot.
    std::optional<ConnectionSlots::Slot> victim;
    int closes = 0;
    victim = std::move(slots
                           .acquire(
                               make_address("192.0.2.1"), false, [&closes] { ++closes; }, Start)
                           .slot);
    victim->idle(Start);
    auto other = slots.acquire(
        make_address("192.0.2.2"), false, [] {}, Start);
    auto taker = slots.acquire(
        make_address("192.0.2.3"), false, [] {}, Start + seconds(1));
    ASSERT_EQ(taker.admission, Admission::AdmittedMakingRoom);
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(victim->evicted());
    victim->idle(Start + seconds(2)); // too late: it is no candidate any more
    victim->waitingForHead(Start + seconds(2));
    EXPECT_EQ(slots.open(), 2U);
    victim.reset();
    EXPECT_EQ(slots.open(), 2U);
    EXPECT_EQ(slots.openFrom(make_address("192.0.2.1")), 0U);
    EXPECT_EQ(slots.acquire(make_address("192.0.2.4"), false, {}, Start).admission,
              Admission::Full); // the others are busy
}

TEST(ShareConnectionSlots, TakeWithoutAnAddressIsCountedAndNeverClosedForRoom)
{
    ConnectionSlots slots(2);
    auto first = slots.take();
    auto second = slots.take();
    ASSERT_TRUE(first && second);
    first->idle(Start); // no closer: cannot be ended, so stays busy
    EXPECT_FALSE(slots.take());
    EXPECT_EQ(slots.open(), 2U);
    first.reset();
    EXPECT_EQ(slots.open(), 1U);
    EXPECT_TRUE(slots.take());
}

TEST(ShareConnectionSlots, ThreadsOpeningAndClosingKeepTheCount)
{
    ConnectionSlots slots(64, 16);
    std::atomic<int> admitted{0};
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&slots, &admitted, t] {
                std::vector<std::optional<ConnectionSlots::Slot>> held(40);
                for (int i = 0; i < 20000; ++i) {
                    auto& place = held[static_cast<std::size_t>(i) % held.size()];
                    place.reset();
                    const auto peer =
                        make_address("10.0." + std::to_string(t) + "." + std::to_string(i % 7));
                    auto acquired = slots.acquire(peer, i % 5 == 0, [] {});
                    EXPECT_LE(slots.open(), slots.limit());
                    if (!acquired.slot)
                        continue;
                    ++admitted;
                    place = std::move(acquired.slot);
                    if (i % 3 == 0)
                        place->idle();
                    else if (i % 3 == 1)
                        place->waitingForHead();
                }
            });
        }
    }
    EXPECT_GT(admitted.load(), 0);
    EXPECT_EQ(slots.open(), 0U);
    EXPECT_EQ(slots.openFrom(make_address("10.0.0.1")), 0U);
}

// Connections live on the threads that accepted them; the one to give way is still the one idle
// longest of all, whichever thread holds it, and then the one waiting longest.
TEST(ShareConnectionSlots, TheLongestIdleOfAllThreadsGoesFirst)
{
    ConnectionSlots slots(6, 6);
    Connections connections(slots);
    // Idle since 5, 3, 4 and waiting since 1, 2, 6, each taken on a thread of its own.
    const std::vector<std::tuple<std::string, bool, int>> marks = {
        {"idle-5", true, 5},     {"idle-3", true, 3},     {"idle-4", true, 4},
        {"waiting-1", false, 1}, {"waiting-2", false, 2}, {"waiting-6", false, 6},
    };
    {
        // All alive at once, so that no two are the same thread.
        std::latch done(1);
        std::vector<std::jthread> threads;
        int peer = 1;
        for (const auto& [name, idle, since] : marks) {
            std::latch opened(1);
            const std::string address = "192.0.2." + std::to_string(peer++);
            threads.emplace_back([&, name = name, idle = idle, since = since] {
                connections.open(name, address.c_str(), seconds(0));
                if (idle)
                    connections[name].idle(Start + seconds(since));
                else
                    connections[name].waitingForHead(Start + seconds(since));
                opened.count_down();
                done.wait();
            });
            opened.wait();
        }
        done.count_down();
    }
    std::vector<std::string> closed;
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(connections.open("new" + std::to_string(i), "198.51.100.1", seconds(10)),
                  Admission::AdmittedMakingRoom);
        for (const std::string& name : connections.closed())
            closed.push_back(name);
    }
    EXPECT_EQ(closed, (std::vector<std::string>{"idle-3", "idle-4", "idle-5", "waiting-1",
                                                "waiting-2", "waiting-6"}));
    EXPECT_EQ(connections.open("refused", "198.51.100.2", seconds(10)), Admission::Full);
    EXPECT_EQ(slots.open(), 6U);
}

} // namespace
