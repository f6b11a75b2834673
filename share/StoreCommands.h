#pragma once

// `vantrel-share backup FILE` and `vantrel-share restore FILE`, each with --database as serving
// takes it. A backup is SQLite's online backup of the store, taken while the service runs, mode
// 0600. A restore refuses while a service uses the store, checks the copy's integrity first,
// leaves no -wal or -shm of the store it replaces (their pages would be laid over the copy at the
// next start), and gives the store back its owner and mode.

#include <optional>

namespace Share {

// The exit status of the command the arguments name; nullopt when they name none.
std::optional<int> RunStoreCommand(int argc, const char* const argv[]);

} // namespace Share
