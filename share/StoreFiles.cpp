/*
 * Provides the file-level work around an SQLite store: a lock between processes, a file's identity
 * and a whole copy. The lock is an flock on a separate file beside the store, and it lives as long
 * as the descriptor a StoreLock owns. CopyStore makes its target itself before SQLite opens it,
 * and removes it again if any later step fails.
 */
#include "StoreFiles.h"

#include "LinkStore.h"
#include "SqliteHandles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

namespace Share {

// For "data/links.db" this is "data/.links.db.lock".
std::filesystem::path LockFileOf(const std::filesystem::path& store)
{
    // Appended rather than "." + name: g++ 12 at -O3 warns falsely (-Wrestrict) on that form.
    std::string name = ".";
    name += store.filename().string();
    name += ".lock";
    return store.parent_path() / name;
}

std::optional<StoreLock> StoreLock::Take(const std::filesystem::path& store, Kind kind)
{
    const std::filesystem::path path = LockFileOf(store);
    // O_CLOEXEC keeps a program started from this process from inheriting the descriptor, and with
    // it the lock.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        throw StoreError("cannot open the lock file " + path.string() + ": " +
                         std::strerror(errno));
    // Owns the descriptor before the lock is tried, so the early return below closes it. LOCK_NB
    // makes a held lock an answer rather than a wait.
    StoreLock lock(fd);
    if (flock(fd, (kind == Kind::Shared ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0)
        return std::nullopt;
    return lock;
}

// The source is left with -1, so its destructor does not close the descriptor and release the
// lock.
StoreLock::StoreLock(StoreLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

StoreLock& StoreLock::operator=(StoreLock&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0)
            close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

// Closing releases the lock; the lock file itself stays on disk.
StoreLock::~StoreLock()
{
    if (fd_ >= 0)
        close(fd_);
}

// Follows symbolic links. A file put in place by a rename shows another inode under the same path.
std::optional<FileIdentity> IdentityOf(const std::filesystem::path& path)
{
    struct stat status
    {};
    if (stat(path.c_str(), &status) != 0)
        return std::nullopt;
    return FileIdentity{status.st_dev, status.st_ino};
}

void CopyStore(sqlite3* connection, const std::filesystem::path& copy)
{
    // O_EXCL refuses an existing file, and the mode is 0600 from the first moment. SQLite takes
    // the empty file as an empty database.
    const int fd = open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        throw StoreError("cannot make " + copy.string() + ": " + std::strerror(errno));
    close(fd);
    // Begins only once the file is this function's own, so the cleanup below cannot remove
    // somebody else's.
    try {
        const SqliteConnection target = OpenSqlite(copy.string(), SQLITE_OPEN_READWRITE);
        struct BackupFinisher
        {
            void operator()(sqlite3_backup* backup) const { sqlite3_backup_finish(backup); }
        };
        // Declared after the target connection and so destroyed before it: the backup must be
        // finished while both connections are open.
        const std::unique_ptr<sqlite3_backup, BackupFinisher> backup(
            sqlite3_backup_init(target.get(), "main", connection, "main"));
        if (!backup)
            CheckSqlite(target.get(), sqlite3_errcode(target.get()), "starting the copy");
        // All pages in one step: one read transaction, so the copy is the store at one moment.
        int stepped = SQLITE_OK;
        // A busy or locked database is tried again up to 100 times, 50 ms apart, about five
        // seconds of waiting. If it is still busy then, the check after the loop throws.
        for (int tries = 0; tries < 100; ++tries) {
            stepped = sqlite3_backup_step(backup.get(), -1);
            if (stepped != SQLITE_BUSY && stepped != SQLITE_LOCKED)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (stepped != SQLITE_DONE)
            throw StoreError(std::string("copying the store: ") + sqlite3_errstr(stepped));
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove(copy, ignored);
        throw;
    }
}

} // namespace Share
