// The stores on their own, each on a real database: codes that clash are drawn again, a batch is
// one transaction, what is committed is there after reopening, and a schema it does not know is
// refused rather than written to.

#include "LinkStore.h"
#include "ShortCode.h"
#include "TestStore.h"

#include <gtest/gtest.h>

#include <deque>

namespace {

// Codes handed out in the order given, as a random source might by chance.
Share::LinkStore::CodeSource Codes(std::deque<std::string> codes)
{
    return [codes = std::move(codes)]() mutable {
        if (codes.empty())
            throw std::runtime_error("no code left");
        std::string code = codes.front();
        codes.pop_front();
        return code;
    };
}

class ShareStore : public testing::TestWithParam<StoreKind>
{
protected:
    TestStore store{GetParam()};

    std::unique_ptr<Share::LinkStore> Open(std::deque<std::string> codes)
    {
        return Share::OpenLinkStore(store.address(), Codes(std::move(codes)));
    }
};

INSTANTIATE_TEST_SUITE_P(, ShareStore, testing::Values(StoreKind::Sqlite, StoreKind::Postgres),
                         StoreKindName);

TEST_P(ShareStore, ACodeAlreadyTakenIsDrawnAgain)
{
    const auto links = Open({"AAAAAAA", "AAAAAAA", "AAAAAAA", "BBBBBBB"});
    EXPECT_EQ(links->create("https://a.taobao.com/"), "AAAAAAA");
    EXPECT_EQ(links->create("https://b.taobao.com/"), "BBBBBBB");
    EXPECT_EQ(links->find("AAAAAAA"), "https://a.taobao.com/");
    EXPECT_EQ(links->find("BBBBBBB"), "https://b.taobao.com/");
    // Codes differing only in case are different codes.
    EXPECT_EQ(links->find("aaaaaaa"), std::nullopt);
}

TEST_P(ShareStore, ALinkKeptOnceKeepsItsCodeInABatchAndAfterReopening)
{
    // Longer than an index entry may be, so the link's uniqueness cannot rest on one.
    const std::string longLink = "https://item.taobao.com/item.htm?q=" + std::string(3900, 'x');
    {
        const auto links = Open({"AAAAAAA", "BBBBBBB", "CCCCCCC", "DDDDDDD"});
        const std::vector<std::string> batch = {"https://a.taobao.com/", longLink,
                                                "https://a.taobao.com/"};
        const auto codes = links->createAll(batch);
        ASSERT_EQ(codes.size(), 3U);
        EXPECT_EQ(codes[0], codes[2]);
        EXPECT_NE(codes[0], codes[1]);
    }
    const auto reopened = Open({"EEEEEEE", "FFFFFFF"});
    const std::string longCode = reopened->create(longLink);
    EXPECT_EQ(reopened->find(longCode), longLink);
    EXPECT_NE(longCode, "EEEEEEE");
    const std::string shortCode = reopened->create("https://a.taobao.com/");
    EXPECT_EQ(reopened->find(shortCode), "https://a.taobao.com/");
    EXPECT_EQ(reopened->find("EEEEEEE"), std::nullopt);
    EXPECT_TRUE(reopened->healthy());
    EXPECT_EQ(store.Links(), 2);
    if (store.kind() == StoreKind::Sqlite) {
        EXPECT_EQ(store.Value("PRAGMA journal_mode"), "wal");
    }
}

// Bytes that mean something in SQL or in an array's text are kept as they are.
TEST_P(ShareStore, LinksKeepEveryByte)
{
    const std::vector<std::string> batch = {
        R"(https://a.taobao.com/?q=a\b)",  R"(https://a.taobao.com/?q="x",{y})",
        R"(https://a.taobao.com/?q=NULL)", "https://a.taobao.com/?q=')--",
        R"(https://a.taobao.com/?q=\"\\)", "https://a.taobao.com/?q= spaced ",
    };
    const auto links = Open({"AAAAAAA", "BBBBBBB", "CCCCCCC", "DDDDDDD", "EEEEEEE", "FFFFFFF"});
    const auto codes = links->createAll(batch);
    ASSERT_EQ(codes.size(), batch.size());
    const auto reopened = Open({});
    for (std::size_t i = 0; i < batch.size(); ++i)
        EXPECT_EQ(reopened->find(codes[i]), batch[i]) << codes[i];
    EXPECT_EQ(store.Links(), static_cast<long>(batch.size()));
}

TEST_P(ShareStore, AFailedBatchKeepsNoneOfIt)
{
    const auto links = Open({"AAAAAAA", "AAAAAAA"});
    const std::vector<std::string> batch = {"https://a.taobao.com/", "https://b.taobao.com/"};
    // The second link's code clashes and the source runs dry: the first link of the batch must
    // not stay either.
    EXPECT_THROW(links->createAll(batch), std::exception);
    EXPECT_EQ(links->find("AAAAAAA"), std::nullopt);
    EXPECT_EQ(store.Links(), 0);
    // And the store goes on.
    const auto again = Open({"CCCCCCC"});
    EXPECT_EQ(again->create("https://b.taobao.com/"), "CCCCCCC");
}

// A store as the service opens it remembers the codes it found: changed behind its back, a code
// looked up before still gives what it gave, while one only made or not yet known is read anew.
TEST_P(ShareStore, OnlyCodesFoundAreRemembered)
{
    const auto links = Open({"AAAAAAA", "BBBBBBB", "CCCCCCC"});
    EXPECT_EQ(links->create("https://a.taobao.com/"), "AAAAAAA");
    EXPECT_EQ(links->create("https://b.taobao.com/"), "BBBBBBB");
    EXPECT_EQ(links->find("AAAAAAA"), "https://a.taobao.com/");
    EXPECT_EQ(links->find("CCCCCCC"), std::nullopt);
    store.Value("UPDATE links SET link = link || 'changed'");
    EXPECT_EQ(links->find("AAAAAAA"), "https://a.taobao.com/");
    EXPECT_EQ(links->find("BBBBBBB"), "https://b.taobao.com/changed");
    EXPECT_EQ(links->create("https://c.taobao.com/"), "CCCCCCC");
    EXPECT_EQ(links->find("CCCCCCC"), "https://c.taobao.com/");
    EXPECT_EQ(Open({})->find("AAAAAAA"), "https://a.taobao.com/changed");
}

TEST_P(ShareStore, ASchemaVersionItDoesNotKnowIsRefused)
{
    Open({});
    store.Value("UPDATE schema_version SET version = 3");
    try {
        Open({});
        ADD_FAILURE() << "a newer schema was taken";
    } catch (const Share::StoreError& error) {
        EXPECT_NE(std::string(error.what()).find("schema version is 3"), std::string::npos)
            << error.what();
    }
}

} // namespace
