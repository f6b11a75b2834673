#include "RecentCodesStore.h"

#include "ServiceLog.h"

namespace Share {

RecentCodesStore::RecentCodesStore(std::unique_ptr<LinkStore> store, std::size_t budget,
                                   LinkCheck check)
    : store_(std::move(store)), recent_(budget), check_(std::move(check))
{}

std::optional<std::string> RecentCodesStore::find(std::string_view code)
{
    if (auto known = recent_.find(code))
        return known;
    std::optional<std::string> link = store_->find(code);
    if (!link)
        return link;
    if (check_) {
        std::string why;
        std::optional<std::string> taken = check_(*link, why);
        if (!taken)
            refuse(code, why);
        link = std::move(taken);
    }
    recent_.remember(code, *link);
    return link;
}

std::optional<std::string> RecentCodesStore::codeOf(std::string_view link)
{
    return store_->codeOf(link);
}

void RecentCodesStore::refuse(std::string_view code, const std::string& why)
{
    bool first = false;
    {
        const std::lock_guard lock(refusalsMutex_);
        if (refusalsSaid_.size() >= MostRefusalsSaid)
            refusalsSaid_.clear();
        first = refusalsSaid_.emplace(code).second;
    }
    // The code and the reason only: the link itself may be anything, of any length.
    const std::string line =
        "the link of code " + std::string(code) + " in the store is refused (" + why + ")";
    if (first)
        LogLine(line + "; answering 503 for it");
    throw StoredLinkRefused(line);
}

std::vector<std::string> RecentCodesStore::createAll(std::span<const std::string> links)
{
    return store_->createAll(links);
}

bool RecentCodesStore::healthy()
{
    return store_->healthy();
}

const std::string& RecentCodesStore::description() const
{
    return store_->description();
}

} // namespace Share
