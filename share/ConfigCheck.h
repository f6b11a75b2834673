#pragma once

// --check-config: every setting read as serving would read it, without serving. The store is
// opened and its schema checked (an SQLite store is never made or changed by the check), the
// public URL read, and the listen address bound and let go at once.

#include "ServiceOptions.h"

#include <optional>
#include <string>

namespace Share {

// What is wrong, in one line; nullopt when the service would start with `options`. `notes` gets
// what the check could not try and why (one line each).
std::optional<std::string> CheckConfig(const ServiceOptions& options, std::string& notes);

} // namespace Share
