#pragma once

// The files around an SQLite store: the lock a service holds while it uses the store (whose being
// there also shows the store was made before), the identity of a file as the kernel knows it, and
// copies made with SQLite's online backup.

#include <sqlite3.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace Share {

// ".NAME.lock" beside the store NAME: hidden, so that removing "NAME*" leaves it.
std::filesystem::path LockFileOf(const std::filesystem::path& store);

// A lock on the store's lock file, made if missing; held until destroyed. Services share it; a
// restore takes it alone.
class StoreLock
{
public:
    enum class Kind
    {
        Shared,
        Exclusive,
    };

    // The lock, or nullopt when another process holds it in a way that excludes `kind`; throws
    // StoreError when the lock file cannot be opened.
    static std::optional<StoreLock> Take(const std::filesystem::path& store, Kind kind);

    StoreLock(StoreLock&& other) noexcept;
    StoreLock& operator=(StoreLock&& other) noexcept;
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;
    ~StoreLock();

private:
    explicit StoreLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

struct FileIdentity
{
    dev_t device;
    ino_t inode;
    bool operator==(const FileIdentity&) const = default;
};

// The file at `path` now; nullopt when there is none.
std::optional<FileIdentity> IdentityOf(const std::filesystem::path& path);

// The database `connection` has open, as it reads it now, copied whole into the new file `copy`
// (mode 0600, never an existing file); throws StoreError.
void CopyStore(sqlite3* connection, const std::filesystem::path& copy);

} // namespace Share
