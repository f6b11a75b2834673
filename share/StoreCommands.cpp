/*
 * Carries out the two operator commands that copy an SQLite store out to a file and put such a
 * file back. RunStoreCommand picks the verb, ReadArguments fills a StoreCommand or gives the text
 * of a refusal, and Backup or Restore does the work and gives the exit status. Backup leaves the
 * copying to CopyStore; Restore holds the store's exclusive lock throughout, builds and checks a
 * copy beside the store, and only then renames it into place.
 */
#include "StoreCommands.h"

#include "LinkStore.h"
#include "ServiceOptions.h"
#include "SqliteHandles.h"
#include "StoreAddress.h"
#include "StoreFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>

namespace Share {

namespace {

// What the command line asked for. The database starts as serving's own default, so a command
// without --database works on the store a service would open by default.
struct StoreCommand
{
    std::string verb;
    std::filesystem::path file;
    std::string database = ServiceOptions().database;
};

// Status 2 means the command line was wrong and nothing was tried; Fail's status 1 means the work
// itself did not succeed.
int Refuse(const std::string& message)
{
    std::cerr << "vantrel-share: " << message << '\n';
    return 2;
}

int Fail(const std::string& message)
{
    std::cerr << "vantrel-share: " << message << '\n';
    return 1;
}

// Gives the refusal's text, or nullopt once the command holds a file and an SQLite address; Backup
// and Restore cut the address's prefix off on the strength of that. When --database is given
// twice, the last one counts.
std::optional<std::string> ReadArguments(int argc, const char* const argv[], StoreCommand& command)
{
    for (int i = 2; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument.starts_with("--database=")) {
            // 11 is the length of "--database=", so "--database=sqlite:a.db" leaves "sqlite:a.db".
            command.database = argument.substr(11);
        } else if (argument == "--database") {
            if (i + 1 >= argc)
                return "option '--database' needs a value";
            // The increment steps over the value, which would otherwise be taken for FILE on the
            // next round.
            command.database = argv[++i];
        } else if (argument.starts_with("-") || !command.file.empty()) {
            // A second file is refused as an unknown option is, and a file whose name begins with
            // a dash has to be written as ./-name.
            return "usage: vantrel-share " + command.verb + " FILE [--database STORE]";
        } else {
            command.file = argument;
        }
    }
    if (command.file.empty())
        return "usage: vantrel-share " + command.verb + " FILE [--database STORE]";
    // Tested before the SQLite check below, so that a mistyped address is not answered with the
    // advice about pg_dump.
    if (!IsStoreAddress(command.database))
        return "--database takes sqlite:PATH or a postgresql:// connection string, not '" +
               RedactedStoreAddress(command.database) + "'";
    if (!IsSqliteAddress(command.database))
        return "a PostgreSQL store is backed up with pg_dump and restored with pg_restore (see "
               "the README)";
    return std::nullopt;
}

long LinksIn(sqlite3* connection)
{
    const SqliteStatement count = PrepareSqlite(connection, "SELECT count(*) FROM links");
    // An aggregate without GROUP BY yields one row even over an empty table, so there is a row to
    // read after this step.
    StepSqlite(connection, count.get(), "counting the links");
    return static_cast<long>(sqlite3_column_int64(count.get(), 0));
}

int Backup(const StoreCommand& command)
{
    // Drops the 7 characters of "sqlite:"; "sqlite:data/links.db" leaves "data/links.db".
    const std::filesystem::path store = command.database.substr(7);
    std::error_code error;
    if (!std::filesystem::exists(store, error))
        return Fail("there is no store at " + store.string());
    // Gives the clearer message only. A file made after this test is still not overwritten, since
    // CopyStore creates its target exclusively.
    if (std::filesystem::exists(command.file, error))
        return Fail(command.file.string() + " is there already; name a new file");
    try {
        const SqliteConnection connection = OpenSqlite(store.string(), SQLITE_OPEN_READWRITE);
        CopyStore(connection.get(), command.file);
        // The links are counted in the copy rather than the store, so the number printed is what
        // the backup holds even if links were added meanwhile.
        const SqliteConnection copy = OpenSqlite(command.file.string(), SQLITE_OPEN_READWRITE);
        std::cout << "vantrel-share: " << store.string() << " backed up into "
                  << command.file.string() << " (" << LinksIn(copy.get()) << " links)\n";
    } catch (const StoreError& error) {
        return Fail(std::string("cannot back the store up: ") + error.what());
    }
    return 0;
}

// Why `copy` is no store this program can serve; nullopt when it is one, whole.
std::optional<std::string> CheckCopy(const std::filesystem::path& copy, long& links)
{
    try {
        const SqliteConnection connection = OpenSqlite(copy.string(), SQLITE_OPEN_READWRITE);
        // The check yields the single row "ok" for a sound database and descriptions of the damage
        // otherwise, so the first row decides.
        const SqliteStatement check = PrepareSqlite(connection.get(), "PRAGMA integrity_check");
        if (!StepSqlite(connection.get(), check.get(), "checking the copy") ||
            std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(check.get(), 0))) !=
                "ok")
            return "the copy is damaged (SQLite's integrity check fails)";
        const SqliteStatement version =
            PrepareSqlite(connection.get(), "SELECT max(version) FROM schema_version");
        // An empty schema_version table gives max() as NULL, which SQLite reads out as 0.
        if (!StepSqlite(connection.get(), version.get(), "reading the schema version") ||
            sqlite3_column_int(version.get(), 0) != LinkStore::SchemaVersion)
            return "the copy's schema version is not " + std::to_string(LinkStore::SchemaVersion);
        links = LinksIn(connection.get());
    } catch (const StoreError& error) {
        return std::string("the copy is no store: ") + error.what();
    }
    return std::nullopt;
}

// Flushes a file or, with O_DIRECTORY, a folder's entries to disk. It is best effort: a path that
// cannot be opened is passed over.
void SyncPath(const std::filesystem::path& path, int flags)
{
    const int fd = open(path.c_str(), flags | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

int Restore(const StoreCommand& command)
{
    const std::filesystem::path store = command.database.substr(7);
    // Made absolute first because a bare "links.db" has an empty parent path; this way it gives
    // the working directory.
    const std::filesystem::path folder = std::filesystem::absolute(store).parent_path();
    std::error_code error;
    if (!std::filesystem::is_regular_file(command.file, error))
        return Fail("there is no file " + command.file.string() + " to restore");
    // Declared outside the try block so that the lock lasts until the function returns, past the
    // rename; no service sharing this lock can start on a half-replaced store.
    std::optional<StoreLock> lock;
    try {
        lock = StoreLock::Take(store, StoreLock::Kind::Exclusive);
    } catch (const StoreError& failure) {
        return Fail(failure.what());
    }
    if (!lock)
        return Fail("a service uses the store " + store.string() +
                    "; stop it first (systemctl stop vantrel-share)");

    // The owner and mode the store has, or for a store made anew those of its folder's owner.
    struct stat kept
    {};
    const bool storeThere = stat(store.c_str(), &kept) == 0;
    if (!storeThere) {
        if (stat(folder.c_str(), &kept) != 0)
            return Fail("there is no folder " + folder.string());
        // Only the mode is replaced: the owner and group stay those just read from the folder.
        kept.st_mode = S_IFREG | 0600;
    }

    // Beside the store, so that the rename at the end stays within one folder and replaces the
    // file in one step.
    const std::filesystem::path incoming = store.string() + ".restoring";
    // Clears what an interrupted restore left. copy_file refuses an existing target, and SQLite
    // could apply a leftover journal to the new copy.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        std::filesystem::remove(incoming.string() + suffix, error);
    if (!std::filesystem::copy_file(command.file, incoming, error))
        return Fail("cannot copy " + command.file.string() + ": " + error.message());
    // The copy may have taken on the backup's mode; CheckCopy needs to open it for writing even
    // when the backup is read-only.
    std::filesystem::permissions(
        incoming, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, error);
    long links = 0;
    // Up to here the store has not been touched, so a copy that fails the check costs only the
    // temporary file.
    if (const auto problem = CheckCopy(incoming, links)) {
        std::filesystem::remove(incoming, error);
        return Fail(*problem + "; the store is left as it was");
    }
    // Whoever runs the restore (root, often), the service must own what it opens.
    if (chown(incoming.c_str(), kept.st_uid, kept.st_gid) != 0 && errno != EPERM)
        return Fail("cannot give " + incoming.string() +
                    " the store's owner: " + std::strerror(errno));
    // Taking the lock may just have made the lock file under the user running this, with mode
    // 0600, and the service has to open it for writing.
    chown(LockFileOf(store).c_str(), kept.st_uid, kept.st_gid);
    // The mask drops the file type and keeps the permission bits: 0100640 becomes 0640.
    chmod(incoming.c_str(), kept.st_mode & 07777);
    // Flushed before the rename, so that the store's name does not come to stand for contents a
    // power cut could still lose.
    SyncPath(incoming, O_RDONLY);

    // Removed before the rename, so that the restored file never stands beside the old log.
    for (const char* suffix : {"-wal", "-shm"})
        std::filesystem::remove(store.string() + suffix, error);
    // A successful rename clears the error, so the test below does not see one left by the
    // removals above.
    std::filesystem::rename(incoming, store, error);
    if (error)
        return Fail("cannot put the copy in place: " + error.message());
    // The rename is a change to the folder, so the folder is flushed as well.
    SyncPath(folder, O_RDONLY | O_DIRECTORY);
    std::cout << "vantrel-share: " << command.file.string() << " restored into " << store.string()
              << " (" << links << " links)\n";
    return 0;
}

} // namespace

std::optional<int> RunStoreCommand(int argc, const char* const argv[])
{
    if (argc < 2)
        return std::nullopt;
    StoreCommand command{.verb = argv[1], .file = {}};
    // Any other first argument is left to the caller as no store command, before the remaining
    // arguments are looked at.
    if (command.verb != "backup" && command.verb != "restore")
        return std::nullopt;
    if (const auto problem = ReadArguments(argc, argv, command))
        return Refuse(*problem);
    return command.verb == "backup" ? Backup(command) : Restore(command);
}

} // namespace Share
