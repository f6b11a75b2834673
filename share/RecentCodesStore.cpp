#include "RecentCodesStore.h"

namespace Share {

RecentCodesStore::RecentCodesStore(std::unique_ptr<LinkStore> store, std::size_t budget)
    : store_(std::move(store)), recent_(budget)
{}

std::optional<std::string> RecentCodesStore::find(std::string_view code)
{
    if (auto known = recent_.find(code))
        return known;
    std::optional<std::string> link = store_->find(code);
    if (link)
        recent_.remember(code, *link);
    else
        recent_.rememberMissing(code);
    return link;
}

std::optional<std::string> RecentCodesStore::findRecent(std::string_view code)
{
    return recent_.find(code);
}

bool RecentCodesStore::knownMissing(std::string_view code)
{
    return recent_.knownMissing(code);
}

std::vector<std::string> RecentCodesStore::createAll(std::span<const std::string> links)
{
    std::vector<std::string> codes = store_->createAll(links);
    for (const std::string& code : codes)
        recent_.forget(code);
    return codes;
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
