// The stores' links as the operator's commands and the click counts see them, on each kind of
// real database: disables and enables kept with when and why, every change numbered for the
// instances that follow them, clicks added to what each code and day has, and a store made by the
// version before brought up to this one with its links kept.

#include "LinkStore.h"
#include "ShortCode.h"
#include "TestStore.h"

#include <gtest/gtest.h>

#include <deque>
#include <fstream>

namespace {

using namespace std::chrono;

Share::LinkStore::CodeSource Codes(std::deque<std::string> codes)
{
    return [codes = std::move(codes)]() mutable {
        std::string code = codes.front();
        codes.pop_front();
        return code;
    };
}

class ShareLinkState : public testing::TestWithParam<StoreKind>
{
protected:
    std::unique_ptr<Share::LinkStore> Open(std::deque<std::string> codes = {})
    {
        return Share::OpenLinkStore(store.address(), Codes(std::move(codes)));
    }

    TestStore store{GetParam()};
};

INSTANTIATE_TEST_SUITE_P(, ShareLinkState, testing::Values(StoreKind::Sqlite, StoreKind::Postgres),
                         StoreKindName);

TEST_P(ShareLinkState, DisablesAndEnablesAreKeptWithWhenAndWhy)
{
    const auto links = Open({"AAAAAAA", "BBBBBBB"});
    links->create("https://a.taobao.com/");
    links->create("https://b.taobao.com/");
    const auto before = time_point_cast<seconds>(system_clock::now());

    const std::vector<std::string> both{"AAAAAAA", "BBBBBBB", "ZZZZZZZ"};
    EXPECT_EQ(links->setDisabled(both, true, "scam listing"),
              (std::vector<std::string>{"AAAAAAA", "BBBBBBB"}));
    // Already disabled: no change, and none kept.
    EXPECT_EQ(links->setDisabled(both, true, "again"), std::vector<std::string>{});
    const std::vector<std::string> one{"BBBBBBB"};
    EXPECT_EQ(links->setDisabled(one, false, "reviewed"), one);

    const auto a = links->record("AAAAAAA");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->link, "https://a.taobao.com/");
    EXPECT_TRUE(a->disabled);
    EXPECT_EQ(a->reason, "scam listing");
    ASSERT_TRUE(a->changed);
    EXPECT_GE(*a->changed, before);
    EXPECT_LE(*a->changed, system_clock::now());
    EXPECT_GE(a->created, before - seconds(1));
    const auto b = Open()->record("BBBBBBB"); // as another instance reads it
    ASSERT_TRUE(b);
    EXPECT_FALSE(b->disabled);
    EXPECT_EQ(b->reason, "reviewed");
    EXPECT_FALSE(links->record("ZZZZZZZ"));

    // Every change, in order, each numbered above the last; asked after one, only those after.
    const auto changes = Open()->changesSince(0);
    ASSERT_EQ(changes.size(), 3U);
    EXPECT_EQ(changes[0].code, "AAAAAAA");
    EXPECT_TRUE(changes[0].disabled);
    EXPECT_EQ(changes[1].code, "BBBBBBB");
    EXPECT_TRUE(changes[1].disabled);
    EXPECT_EQ(changes[2].code, "BBBBBBB");
    EXPECT_FALSE(changes[2].disabled);
    EXPECT_LT(changes[0].id, changes[1].id);
    EXPECT_LT(changes[1].id, changes[2].id);
    const auto later = links->changesSince(changes[1].id);
    ASSERT_EQ(later.size(), 1U);
    EXPECT_EQ(later[0].id, changes[2].id);
    EXPECT_TRUE(links->changesSince(changes[2].id).empty());
    EXPECT_EQ(store.Value("SELECT count(*) FROM link_states"), "3");

    // What an instance starting now reads: the state, and the change it is as of.
    const Share::DisabledNow now = Open()->disabledNow();
    EXPECT_EQ(now.codes, std::vector<std::string>{"AAAAAAA"});
    EXPECT_EQ(now.lastChange, changes[2].id);
}

TEST_P(ShareLinkState, AStoreWithNoChangeHasNoneDisabled)
{
    const Share::DisabledNow now = Open({"AAAAAAA"})->disabledNow();
    EXPECT_TRUE(now.codes.empty());
    EXPECT_EQ(now.lastChange, 0);
}

TEST_P(ShareLinkState, ClicksAddUpPerCodeAndDayFromEveryInstance)
{
    const auto links = Open({"AAAAAAA", "BBBBBBB"});
    links->create("https://a.taobao.com/");
    links->create("https://b.taobao.com/");
    const sys_days today = floor<days>(system_clock::now());
    const std::vector<Share::DayClicks> first{
        {"AAAAAAA", today, 5}, {"AAAAAAA", today - days(1), 2}, {"BBBBBBB", today, 1}};
    const std::vector<Share::DayClicks> second{{"AAAAAAA", today, 7},
                                               {"AAAAAAA", today - days(40), 100}};
    links->addClicks(first);
    Open()->addClicks(second); // another instance on the same store
    links->addClicks({});

    EXPECT_EQ(links->record("AAAAAAA")->clicks, 114U);
    EXPECT_EQ(links->record("BBBBBBB")->clicks, 1U);
    EXPECT_EQ(links->dailyClicks("AAAAAAA", today - days(29)),
              (std::vector<Share::ClicksOnDay>{{today - days(1), 2}, {today, 12}}));
    EXPECT_EQ(links->dailyClicks("BBBBBBB", today + days(1)), std::vector<Share::ClicksOnDay>{});
}

TEST_P(ShareLinkState, LinksAreFoundByTheirTextAndListedByHostAndDay)
{
    const auto links = Open({"AAAAAAA", "BBBBBBB", "CCCCCCC"});
    links->create("https://item.taobao.com/item.htm?id=1");
    links->create("https://shop.tmall.com/");
    links->create("https://m.item.taobao.com/x");
    EXPECT_EQ(links->codeOf("https://shop.tmall.com/"), "BBBBBBB");
    EXPECT_EQ(links->codeOf("https://shop.tmall.com"), std::nullopt);

    std::vector<std::string> found;
    links->forEachLink("item.taobao.com", std::nullopt,
                       [&](const Share::LinkRecord& record) { found.push_back(record.code); });
    EXPECT_EQ(found, (std::vector<std::string>{"AAAAAAA", "CCCCCCC"}));
    found.clear();
    links->forEachLink("", time_point_cast<seconds>(system_clock::now()) + hours(1),
                       [&](const Share::LinkRecord& record) { found.push_back(record.code); });
    EXPECT_TRUE(found.empty());
    links->forEachLink("", time_point_cast<seconds>(system_clock::now()) - hours(1),
                       [&](const Share::LinkRecord& record) { found.push_back(record.code); });
    EXPECT_EQ(found.size(), 3U);
}

// A store the version before made: its links are kept and lead where they did, and the new
// tables are there.
TEST_P(ShareLinkState, AStoreOfTheVersionBeforeIsBroughtUp)
{
    if (GetParam() == StoreKind::Sqlite)
        std::ofstream(store.file()).flush(); // an empty file is an empty database
    store.Value("CREATE TABLE schema_version (version integer NOT NULL)");
    store.Value("INSERT INTO schema_version (version) VALUES (1)");
    if (GetParam() == StoreKind::Postgres) {
        store.Value("CREATE TABLE links (code text COLLATE \"C\" PRIMARY KEY, link text NOT NULL, "
                    "link_key bytea NOT NULL UNIQUE, created bigint NOT NULL)");
        store.Value("INSERT INTO links VALUES ('AAAAAAA', 'https://a.taobao.com/', "
                    "sha256(convert_to('https://a.taobao.com/', 'UTF8')), 1700000000)");
    } else {
        store.Value("CREATE TABLE links (code TEXT PRIMARY KEY, link TEXT UNIQUE NOT NULL, "
                    "created INTEGER NOT NULL)");
        store.Value("INSERT INTO links VALUES ('AAAAAAA', 'https://a.taobao.com/', 1700000000)");
    }
    const auto links = Open({"BBBBBBB"});
    EXPECT_EQ(store.Value("SELECT max(version) FROM schema_version"), "2");
    EXPECT_EQ(links->find("AAAAAAA"), "https://a.taobao.com/");
    EXPECT_EQ(links->create("https://a.taobao.com/"), "AAAAAAA");
    const auto record = links->record("AAAAAAA");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->created, sys_seconds(seconds(1700000000)));
    EXPECT_FALSE(record->disabled);
    const std::vector<std::string> code{"AAAAAAA"};
    EXPECT_EQ(links->setDisabled(code, true, "test"), code);
    EXPECT_EQ(Open()->record("AAAAAAA")->disabled, true); // opened again: version 2 as it is
}

} // namespace
