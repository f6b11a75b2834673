// Which thread a new connection lives on: packed onto the first threads while they have room,
// then spread to the one holding fewest; a connection that ends gives its room back.

#include "ThreadLoads.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Share::ThreadLoads;

std::vector<ThreadLoads::Place> Connect(ThreadLoads& loads, std::size_t connections)
{
    std::vector<ThreadLoads::Place> places;
    for (std::size_t i = 0; i < connections; ++i)
        places.push_back(loads.hold(loads.next()));
    return places;
}

TEST(ShareThreadLoads, FewConnectionsShareOneThreadAndManySpreadOverAll)
{
    constexpr std::size_t Room = ThreadLoads::PerThread;
    ThreadLoads loads(3);
    std::vector<ThreadLoads::Place> first = Connect(loads, Room + 1);
    EXPECT_EQ(loads.heldBy(0), Room);
    EXPECT_EQ(loads.heldBy(1), 1U);
    EXPECT_EQ(loads.heldBy(2), 0U);

    std::vector<ThreadLoads::Place> more = Connect(loads, 2 * Room - 1 + 6);
    EXPECT_EQ(loads.heldBy(0), Room + 2);
    EXPECT_EQ(loads.heldBy(1), Room + 2);
    EXPECT_EQ(loads.heldBy(2), Room + 2);

    // Connections that end leave room where they were: the first thread with room is next.
    more.clear();
    EXPECT_EQ(loads.heldBy(0), Room);
    EXPECT_EQ(loads.heldBy(1), 1U);
    EXPECT_EQ(loads.heldBy(2), 0U);
    EXPECT_EQ(loads.next(), 1U);
    first.erase(first.begin()); // held on the first thread
    EXPECT_EQ(loads.next(), 0U);
}

TEST(ShareThreadLoads, APlaceMovedIsCountedOnce)
{
    ThreadLoads loads(2);
    {
        ThreadLoads::Place place = loads.hold(1);
        ThreadLoads::Place moved = std::move(place);
        EXPECT_EQ(moved.thread(), 1U);
        EXPECT_EQ(loads.heldBy(1), 1U);
        ThreadLoads::Place other = loads.hold(0);
        other = std::move(moved); // the place on thread 0 ends
        EXPECT_EQ(loads.heldBy(0), 0U);
        EXPECT_EQ(loads.heldBy(1), 1U);
    }
    EXPECT_EQ(loads.heldBy(0), 0U);
    EXPECT_EQ(loads.heldBy(1), 0U);
    EXPECT_EQ(ThreadLoads(0).threads(), 1U); // always one thread at least
}

} // namespace
