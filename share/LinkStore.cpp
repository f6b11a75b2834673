#include "LinkStore.h"

#include "PostgresStore.h"
#include "RecentCodesStore.h"
#include "SqliteStore.h"
#include "StoreAddress.h"

namespace Share {

namespace {

std::unique_ptr<LinkStore> OpenStore(const std::string& address, LinkStore::CodeSource newCode)
{
    if (IsSqliteAddress(address))
        return std::make_unique<SqliteStore>(address.substr(7), std::move(newCode));
    if (IsPostgresAddress(address))
        return std::make_unique<PostgresStore>(address, std::move(newCode));
    return nullptr;
}

} // namespace

std::unique_ptr<LinkStore> OpenLinkStore(const std::string& address, LinkStore::CodeSource newCode,
                                         LinkStore::LinkCheck check)
{
    std::unique_ptr<LinkStore> store;
    try {
        store = OpenStore(address, std::move(newCode));
    } catch (const StoreError& error) {
        throw StoreError(RedactedStoreAddress(address) + ": " + error.what());
    }
    if (!store)
        throw StoreError("no store is named " + RedactedStoreAddress(address));
    return std::make_unique<RecentCodesStore>(std::move(store), RecentCodes::DefaultBudget,
                                              std::move(check));
}

} // namespace Share
