// The SQLite store on its own, on real files: codes that clash are drawn again, a batch is one
// transaction, what is committed is there after reopening, and a schema it does not know is
// refused rather than written to.

#include "ShortCode.h"
#include "SqliteStore.h"
#include "StoreFile.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <deque>

namespace {

// Codes handed out in the order given, as a random source might by chance.
Share::SqliteStore::CodeSource Codes(std::deque<std::string> codes)
{
    return [codes = std::move(codes)]() mutable {
        if (codes.empty())
            throw std::runtime_error("no code left");
        std::string code = codes.front();
        codes.pop_front();
        return code;
    };
}

TEST(ShareStore, ACodeAlreadyTakenIsDrawnAgain)
{
    TempFolder folder;
    Share::SqliteStore store(folder.path() / "links.db",
                             Codes({"AAAAAAA", "AAAAAAA", "AAAAAAA", "BBBBBBB"}));
    EXPECT_EQ(store.create("https://a.taobao.com/"), "AAAAAAA");
    EXPECT_EQ(store.create("https://b.taobao.com/"), "BBBBBBB");
    EXPECT_EQ(store.find("AAAAAAA"), "https://a.taobao.com/");
    EXPECT_EQ(store.find("BBBBBBB"), "https://b.taobao.com/");
}

TEST(ShareStore, ALinkKeptOnceKeepsItsCodeInABatchAndAfterReopening)
{
    TempFolder folder;
    const auto file = folder.path() / "links.db";
    {
        Share::SqliteStore store(file, Codes({"AAAAAAA", "BBBBBBB", "CCCCCCC", "DDDDDDD"}));
        const std::vector<std::string> links = {"https://a.taobao.com/", "https://b.taobao.com/",
                                                "https://a.taobao.com/"};
        EXPECT_EQ(store.createAll(links),
                  (std::vector<std::string>{"AAAAAAA", "BBBBBBB", "AAAAAAA"}));
    }
    Share::SqliteStore reopened(file, Codes({"EEEEEEE"}));
    EXPECT_EQ(reopened.create("https://b.taobao.com/"), "BBBBBBB");
    EXPECT_EQ(reopened.find("AAAAAAA"), "https://a.taobao.com/");
    EXPECT_EQ(reopened.find("EEEEEEE"), std::nullopt);
    EXPECT_TRUE(reopened.healthy());
    EXPECT_EQ(StoreFile(file).Value("PRAGMA journal_mode"), "wal");
}

TEST(ShareStore, AFailedBatchKeepsNoneOfIt)
{
    TempFolder folder;
    Share::SqliteStore store(folder.path() / "links.db", Codes({"AAAAAAA", "AAAAAAA"}));
    const std::vector<std::string> links = {"https://a.taobao.com/", "https://b.taobao.com/"};
    // The second link's code clashes and the source runs dry: the first link of the batch must
    // not stay either.
    EXPECT_THROW(store.createAll(links), std::exception);
    EXPECT_EQ(store.find("AAAAAAA"), std::nullopt);
    EXPECT_EQ(StoreFile(folder.path() / "links.db").Links(), 0);
}

TEST(ShareStore, ASchemaVersionItDoesNotKnowIsRefused)
{
    TempFolder folder;
    const auto file = folder.path() / "links.db";
    {
        Share::SqliteStore store(file, Share::NewShortCode);
    }
    StoreFile(file).Value("UPDATE schema_version SET version = 2");
    EXPECT_THROW(Share::SqliteStore(file, Share::NewShortCode), Share::StoreError);
}

} // namespace
