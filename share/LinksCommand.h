#pragma once

// `vantrel-share links ...`: the operator's commands on the links a service keeps, run beside it
// on the same store. show, find and list read; disable and enable change a code's state, which
// every running instance follows within a second.

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>

namespace Share {

// Exit statuses, besides 0 for done.
inline constexpr int LinksNotFound = 1;    // no such code, link or host's links
inline constexpr int LinksUsage = 2;       // the command line is wrong
inline constexpr int LinksStoreFailed = 3; // the store cannot be opened or fails

// The store a packaged service uses, as its defaults file (/etc/default/vantrel-share) gives
// --database in VANTREL_SHARE_OPTIONS; nullopt when the file is missing or gives none.
std::optional<std::string> PackagedStoreAddress(const std::filesystem::path& defaults);

// argv[0] is "links". Results on `out`; messages, and the log line of each change, on `err`.
int RunLinksCommand(int argc, const char* const argv[], std::ostream& out, std::ostream& err,
                    const std::filesystem::path& defaults = "/etc/default/vantrel-share");

} // namespace Share
