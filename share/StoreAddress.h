#pragma once

// The --database option: "sqlite:PATH", or a PostgreSQL connection string in libpq's URI form.

#include <string>
#include <string_view>

namespace Share {

bool IsSqliteAddress(std::string_view text);
bool IsPostgresAddress(std::string_view text);

// Whether the text names a store this program can open (not whether it is there).
bool IsStoreAddress(std::string_view text);

// The address as logs and messages may show it: a PostgreSQL address as its user, host, port and
// database only, since its password and options may be secret.
std::string RedactedStoreAddress(std::string_view text);

} // namespace Share
