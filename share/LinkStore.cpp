#include "LinkStore.h"

#include "PostgresStore.h"
#include "RecentCodesStore.h"
#include "ShortCode.h"
#include "SqliteStore.h"
#include "StoreAddress.h"

namespace Share {

namespace {

std::unique_ptr<LinkStore> OpenStore(const std::string& address, LinkStore::CodeSource newCode,
                                     std::chrono::milliseconds eachWait)
{
    if (IsSqliteAddress(address))
        return std::make_unique<SqliteStore>(address.substr(7), std::move(newCode));
    if (IsPostgresAddress(address))
        return std::make_unique<PostgresStore>(address, std::move(newCode), eachWait);
    return nullptr;
}

std::unique_ptr<LinkStore> OpenNamedStore(const std::string& address, LinkStore::CodeSource newCode,
                                          std::chrono::milliseconds eachWait,
                                          std::size_t cacheBudget, LinkStore::LinkCheck check)
{
    std::unique_ptr<LinkStore> store;
    try {
        store = OpenStore(address, std::move(newCode), eachWait);
    } catch (const StoreError& error) {
        throw StoreError(RedactedStoreAddress(address) + ": " + error.what());
    }
    if (!store)
        throw StoreError("no store is named " + RedactedStoreAddress(address));
    return std::make_unique<RecentCodesStore>(std::move(store), cacheBudget, std::move(check));
}

} // namespace

std::unique_ptr<LinkStore> OpenLinkStore(const std::string& address, LinkStore::CodeSource newCode,
                                         std::size_t cacheBudget, LinkStore::LinkCheck check)
{
    return OpenNamedStore(address, std::move(newCode), PostgresStore::OperationTime, cacheBudget,
                          std::move(check));
}

std::unique_ptr<LinkStore> OpenLinkStoreForCommands(const std::string& address,
                                                    std::chrono::seconds eachWait)
{
    return OpenNamedStore(address, NewShortCode, eachWait, RecentCodes::DefaultBudget, {});
}

} // namespace Share
