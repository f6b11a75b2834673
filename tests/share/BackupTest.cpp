// `vantrel-share backup` and `restore` as an operator runs them, against the real binary and a
// service using the store.

#include "CreationStream.h"
#include "RunningService.h"
#include "ServiceProcess.h"
#include "ShareClient.h"
#include "StoreFile.h"
#include "TempFolder.h"
#include "TestStore.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A command of the binary run to its end: its exit status and all it wrote.
struct Ran
{
    std::optional<int> status;
    std::string output;
};

Ran RunCommand(const std::vector<std::string>& arguments)
{
    ServiceProcess command(arguments);
    Ran ran;
    ran.status = command.WaitForExit(30s);
    ran.output = command.Output();
    return ran;
}

bool Contains(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

// A backup taken while creations go on, and restored after an unclean stop: every link answered
// before the backup began is in the store after the restore, none asked after it ended is, the
// old -wal (which held the later ones) is not laid over the copy, and the store keeps its owner
// and mode.
TEST(ShareBackup, ARestoreHoldsWhatCameBeforeTheBackupAndNothingAfter)
{
    TempFolder folder;
    const auto database = folder.path() / "links.db";
    const std::string store = "sqlite:" + database.string();
    const auto copy = folder.path() / "backup.db";
    // Each link is followed from a client of its own, behind the trusted proxy: the links lost
    // with the backup are unknown codes, which one client may ask for only so often.
    RunningService service(
        store, {"--create-rate", "0", "--create-ceiling", "0", "--trusted-proxy", "127.0.0.1"});
    CreationStream stream(service.port(), service.base(), "backup");
    std::this_thread::sleep_for(700ms);
    const auto backupAsked = Clock::now();
    const Ran backup = RunCommand({"backup", copy.string(), "--database", store});
    const auto backupDone = Clock::now();
    ASSERT_EQ(backup.status, 0) << backup.output;
    EXPECT_TRUE(Contains(backup.output, "backed up into " + copy.string())) << backup.output;
    std::this_thread::sleep_for(700ms);

    const Ran refused = RunCommand({"restore", copy.string(), "--database", store});
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(Contains(refused.output, "a service uses the store")) << refused.output;
    stream.stop();

    struct stat copied
    {};
    ASSERT_EQ(stat(copy.c_str(), &copied), 0);
    EXPECT_EQ(copied.st_mode & 07777, 0600U);

    // Stopped as by a power cut: what came after the backup is in the store's -wal.
    service.process().Signal(SIGKILL);
    service.process().WaitForExit(10s);
    EXPECT_TRUE(std::filesystem::exists(database.string() + "-wal"));
    ASSERT_EQ(chmod(database.c_str(), 0640), 0);
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(database.c_str(), 65534, 65534), 0);
    }
    struct stat before
    {};
    ASSERT_EQ(stat(database.c_str(), &before), 0);

    const Ran restore = RunCommand({"restore", copy.string(), "--database", store});
    ASSERT_EQ(restore.status, 0) << restore.output;
    struct stat after
    {};
    ASSERT_EQ(stat(database.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0640U);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    if (!root)
        std::cout << "not root: the owner kept is this user's own\n";
    EXPECT_FALSE(std::filesystem::exists(database.string() + "-wal"));
    EXPECT_FALSE(std::filesystem::exists(database.string() + "-shm"));

    service.Start();
    auto client = service.Client();
    int before_ = 0;
    int after_ = 0;
    int follower = 0;
    for (const CreationStream::Made& made : stream.made()) {
        ++follower;
        const std::string from = "10." + std::to_string(follower / 65536 % 256) + "." +
                                 std::to_string(follower / 256 % 256) + "." +
                                 std::to_string(follower % 256);
        const auto followed = client.Get("/" + made.code, {{"X-Forwarded-For", from}});
        ASSERT_TRUE(followed);
        if (made.answered < backupAsked) {
            ++before_;
            EXPECT_EQ(followed->status, 302) << made.link << " answered before the backup";
        } else if (made.asked > backupDone) {
            ++after_;
            EXPECT_EQ(followed->status, 404) << made.link << " asked after the backup";
        }
    }
    EXPECT_GT(before_, 20);
    EXPECT_GT(after_, 20);
}

// A copy that is no whole store is refused before anything is touched.
TEST(ShareBackup, ADamagedCopyIsRefusedAndTheStoreLeftAsItWas)
{
    TempFolder folder;
    const auto database = folder.path() / "links.db";
    const std::string store = "sqlite:" + database.string();
    {
        RunningService service(store, {"--create-rate", "0"});
        for (int id = 0; id < 50; ++id)
            ASSERT_TRUE(service.Client().Get(
                ShortenPath("https://item.taobao.com/item.htm?id=" + std::to_string(id))));
        service.process().Signal(SIGTERM);
        ASSERT_EQ(service.process().WaitForExit(10s), 0);
    }
    const auto copy = folder.path() / "backup.db";
    ASSERT_EQ(RunCommand({"backup", copy.string(), "--database", store}).status, 0);
    const auto damaged = folder.path() / "damaged.db";
    std::filesystem::copy_file(copy, damaged);
    {
        std::fstream file(damaged, std::ios::in | std::ios::out | std::ios::binary);
        // Every page but the first: the schema still reads, the tables do not.
        file.seekp(4096);
        const std::string garbage(std::filesystem::file_size(copy) - 4096, '\x5a');
        file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    }
    const auto text = folder.path() / "notes.txt";
    std::ofstream(text) << "not a store at all\n";

    for (const auto& wrong : {damaged, text, folder.path() / "missing.db"}) {
        SCOPED_TRACE(wrong.filename().string());
        const Ran restore = RunCommand({"restore", wrong.string(), "--database", store});
        EXPECT_EQ(restore.status, 1) << restore.output;
        EXPECT_FALSE(std::filesystem::exists(database.string() + ".restoring"));
        EXPECT_EQ(StoreFile(database).Links(), 50) << restore.output;
    }
}

// A restore onto a machine with no store yet: the store and its lock belong to whoever owns the
// folder (the service's user), mode 0600, and the service starts on it with every link.
TEST(ShareBackup, ARestoreWhereNoStoreIsYetBelongsToTheFoldersOwner)
{
    TempFolder made;
    const std::string from = "sqlite:" + (made.path() / "links.db").string();
    std::vector<std::string> codes;
    {
        RunningService service(from, {"--create-rate", "0"});
        auto client = service.Client();
        for (int id = 0; id < 10; ++id) {
            const auto answer = client.Get(
                ShortenPath("https://item.taobao.com/item.htm?id=fresh-" + std::to_string(id)));
            ASSERT_TRUE(answer);
            codes.push_back(CodeOf(ShortUrlOf(answer->body), service.base()));
        }
    }
    const auto copy = made.path() / "backup.db";
    ASSERT_EQ(RunCommand({"backup", copy.string(), "--database", from}).status, 0);

    TempFolder fresh;
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(fresh.path().c_str(), 65534, 65534), 0);
    }
    const auto database = fresh.path() / "links.db";
    const std::string store = "sqlite:" + database.string();
    const Ran restore = RunCommand({"restore", copy.string(), "--database", store});
    ASSERT_EQ(restore.status, 0) << restore.output;
    EXPECT_TRUE(Contains(restore.output, "(10 links)")) << restore.output;
    struct stat folder
    {};
    struct stat restored
    {};
    struct stat lock
    {};
    ASSERT_EQ(stat(fresh.path().c_str(), &folder), 0);
    ASSERT_EQ(stat(database.c_str(), &restored), 0);
    ASSERT_EQ(stat((fresh.path() / ".links.db.lock").c_str(), &lock), 0);
    EXPECT_EQ(restored.st_mode & 07777, 0600U);
    EXPECT_EQ(restored.st_uid, folder.st_uid);
    EXPECT_EQ(lock.st_uid, folder.st_uid);

    RunningService service(store, {"--create-rate", "0"});
    auto client = service.Client();
    for (const std::string& code : codes) {
        const auto followed = client.Get("/" + code);
        ASSERT_TRUE(followed);
        EXPECT_EQ(followed->status, 302) << code;
    }
}

// The README's steps for PostgreSQL: pg_dump while the service runs, pg_restore with it stopped;
// the links made before the dump are back, those made after are not.
TEST(ShareBackup, PostgresDumpAndRestoreAsTheReadmeSays)
{
    TestStore store(StoreKind::Postgres);
    TempFolder folder;
    const auto dump = folder.path() / "links.pgdump";
    const auto make = [](RunningService& service, int first, int count) {
        std::vector<std::string> codes;
        auto client = service.Client();
        for (int id = first; id < first + count; ++id) {
            const auto answer = client.Get(
                ShortenPath("https://item.taobao.com/item.htm?id=pg-" + std::to_string(id)));
            if (answer && answer->status == 200)
                codes.push_back(CodeOf(ShortUrlOf(answer->body), service.base()));
        }
        return codes;
    };
    RunningService service(store.address(), {"--create-rate", "0"});
    const auto before = make(service, 0, 30);
    ASSERT_EQ(before.size(), 30U);
    const std::string bin = VANTREL_POSTGRES_BIN;
    ASSERT_EQ(std::system((bin + "/pg_dump --format=custom --file=" + dump.string() +
                           " --dbname=" + store.address())
                              .c_str()),
              0);
    const auto after = make(service, 100, 30);
    ASSERT_EQ(after.size(), 30U);
    service.process().Signal(SIGTERM);
    ASSERT_EQ(service.process().WaitForExit(10s), 0);

    ASSERT_EQ(std::system((bin + "/pg_restore --clean --if-exists --dbname=" + store.address() +
                           " " + dump.string())
                              .c_str()),
              0);
    service.Start();
    auto client = service.Client();
    for (const std::string& code : before) {
        const auto followed = client.Get("/" + code);
        ASSERT_TRUE(followed);
        EXPECT_EQ(followed->status, 302) << code;
    }
    for (const std::string& code : after) {
        const auto followed = client.Get("/" + code);
        ASSERT_TRUE(followed);
        EXPECT_EQ(followed->status, 404) << code;
    }
}

} // namespace
