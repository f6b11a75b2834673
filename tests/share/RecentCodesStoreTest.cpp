// What the service keeps in memory in front of a real SQLite store: a code not found is not asked
// of the store again for a while, and one made here is found at once all the same.

#include "RecentCodesStore.h"
#include "SqliteStore.h"
#include "StoreFile.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <deque>

namespace {

using Share::RecentCodesStore;
using Share::SqliteStore;

TEST(ShareRecentCodesStore, AMissIsRememberedAndACodeMadeHereClearsIt)
{
    TempFolder folder;
    const auto file = folder.path() / "links.db";
    // The codes the store will draw, in order.
    auto drawn = std::make_shared<std::deque<std::string>>(std::deque<std::string>{"made001"});
    RecentCodesStore store(std::make_unique<SqliteStore>(file,
                                                         [drawn] {
                                                             std::string code = drawn->front();
                                                             drawn->pop_front();
                                                             return code;
                                                         }),
                           1024 * 1024);

    // Asked before it exists, then made here: found at once.
    EXPECT_EQ(store.find("made001"), std::nullopt);
    EXPECT_TRUE(store.knownMissing("made001"));
    EXPECT_EQ(store.create("https://item.taobao.com/item.htm?id=1"), "made001");
    EXPECT_FALSE(store.knownMissing("made001"));
    EXPECT_EQ(store.find("made001"), "https://item.taobao.com/item.htm?id=1");
    EXPECT_EQ(store.findRecent("made001"), "https://item.taobao.com/item.htm?id=1");

    // Made behind its back (another instance on the same database): still known missing, so a
    // flood of one unknown code costs the store one lookup; not known from memory either.
    EXPECT_EQ(store.find("other01"), std::nullopt);
    StoreFile(file).Value("INSERT INTO links (code, link, created) VALUES "
                          "('other01', 'https://item.taobao.com/item.htm?id=2', 0)");
    EXPECT_TRUE(store.knownMissing("other01"));
    EXPECT_EQ(store.findRecent("other01"), std::nullopt);
    // A code never asked for is neither.
    EXPECT_FALSE(store.knownMissing("never01"));
    EXPECT_EQ(store.findRecent("never01"), std::nullopt);
}

} // namespace
