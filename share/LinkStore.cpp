#include "LinkStore.h"

#include "PostgresStore.h"
#include "SqliteStore.h"
#include "StoreAddress.h"

namespace Share {

std::unique_ptr<LinkStore> OpenLinkStore(const std::string& address, LinkStore::CodeSource newCode)
{
    try {
        if (IsSqliteAddress(address))
            return std::make_unique<SqliteStore>(address.substr(7), std::move(newCode));
        if (IsPostgresAddress(address))
            return std::make_unique<PostgresStore>(address, std::move(newCode));
    } catch (const StoreError& error) {
        throw StoreError(RedactedStoreAddress(address) + ": " + error.what());
    }
    throw StoreError("no store is named " + RedactedStoreAddress(address));
}

} // namespace Share
