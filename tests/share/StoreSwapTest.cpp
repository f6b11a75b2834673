// The store's SQLite file removed or replaced, or its -wal removed, while the real service makes
// links: it stops, saying why, rather than answer for links the next start would not find; no
// link it answered with a short link is lost.

#include "CreationStream.h"
#include "RunningService.h"
#include "ServiceProcess.h"
#include "ShareClient.h"
#include "StoreFile.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace {

using namespace std::chrono_literals;

struct Swap
{
    const char* what;
    std::function<void(const std::filesystem::path& database, const std::filesystem::path& copy)>
        cause;
    const char* said;
    bool startsAgain; // on the file now there, without the operator
};

std::filesystem::path SavedCopy(const std::filesystem::path& folder)
{
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().starts_with("links.db.saved-"))
            return entry.path();
    return {};
}

TEST(ShareStoreSwap, TheServiceStopsAndNoLinkAnsweredIsLost)
{
    const Swap swaps[] = {
        {"the store removed (rm links.db*)",
         [](const auto& database, const auto&) {
             for (const char* suffix : {"", "-wal", "-shm"})
                 std::filesystem::remove(database.string() + suffix);
         },
         "was removed", false},
        {"the store replaced by a copy",
         [](const auto& database, const auto& copy) {
             std::filesystem::copy_file(copy, database.string() + ".new");
             std::filesystem::rename(database.string() + ".new", database);
         },
         "was replaced by another file", true},
        {"the -wal removed",
         [](const auto& database, const auto&) {
             std::filesystem::remove(database.string() + "-wal");
         },
         "write-ahead log", true},
    };
    for (const Swap& swap : swaps) {
        SCOPED_TRACE(swap.what);
        TempFolder folder;
        const auto database = folder.path() / "links.db";
        const std::string store = "sqlite:" + database.string();
        const auto copy = folder.path() / "copy.db";
        RunningService service(store, {"--create-rate", "0", "--create-ceiling", "0"}, true);
        CreationStream stream(service.port(), service.base(), "swap");
        std::this_thread::sleep_for(400ms);
        StoreFile(database).Value("VACUUM INTO '" + copy.string() + "'");
        std::this_thread::sleep_for(400ms);
        swap.cause(database, copy);

        const auto status = service.process().WaitForExit(10s);
        stream.stop();
        ASSERT_TRUE(status) << "still running after " << swap.what;
        EXPECT_NE(*status, 0);
        const std::string output = service.process().Output();
        EXPECT_NE(output.find(swap.said), std::string::npos) << output;
        // At error level, as the journal reads it.
        EXPECT_NE(output.find("<3>vantrel-share: the store's "), std::string::npos) << output;
        EXPECT_NE(output.find("stopping, for the service to start again"), std::string::npos)
            << output;
        const auto made = stream.made();
        ASSERT_GT(made.size(), 20U);
        EXPECT_GT(stream.statuses()[503] + stream.statuses()[0], 0);

        // Whatever happened to the file, the copy saved holds every link answered.
        const auto saved = SavedCopy(folder.path());
        ASSERT_FALSE(saved.empty()) << output;
        {
            StoreFile kept(saved);
            for (const CreationStream::Made& link : made)
                EXPECT_EQ(kept.Value("SELECT link FROM links WHERE code = ?1", link.code),
                          link.link);
        }

        if (!swap.startsAgain) {
            EXPECT_THROW(service.Start(), std::runtime_error);
            EXPECT_NE(service.process().Output().find("the store is gone"), std::string::npos)
                << service.process().Output();
            ServiceProcess restore({"restore", saved.string(), "--database", store});
            ASSERT_EQ(restore.WaitForExit(30s), 0) << restore.Output();
        }
        ASSERT_NO_THROW(service.Start());
        if (swap.startsAgain && std::string_view(swap.what) == "the store replaced by a copy")
            continue; // the copy is what the operator chose; the rest is in the saved copy
        // After the restart every link answered is there.
        auto client = service.Client();
        int lost = 0;
        for (const CreationStream::Made& link : made) {
            const auto followed = client.Get("/" + link.code);
            if (!followed || followed->status != 302)
                ++lost;
        }
        EXPECT_EQ(lost, 0) << "of " << made.size();
    }
}

} // namespace
