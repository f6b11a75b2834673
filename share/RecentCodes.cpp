#include "RecentCodes.h"

namespace Share {

namespace {

// Some 20 MiB with links of typical length.
constexpr std::size_t MostCodes = 131072;

} // namespace

RecentCodes::RecentCodes(std::unique_ptr<LinkStore> store) : store_(std::move(store)) {}

std::optional<std::string> RecentCodes::find(std::string_view code)
{
    std::string key(code);
    {
        const std::lock_guard lock(mutex_);
        if (const auto known = links_.find(key); known != links_.end())
            return known->second;
    }
    std::optional<std::string> link = store_->find(code);
    if (link) {
        const std::lock_guard lock(mutex_);
        if (links_.size() >= MostCodes)
            links_.clear();
        links_.try_emplace(std::move(key), *link);
    }
    return link;
}

std::vector<std::string> RecentCodes::createAll(std::span<const std::string> links)
{
    return store_->createAll(links);
}

bool RecentCodes::healthy()
{
    return store_->healthy();
}

const std::string& RecentCodes::description() const
{
    return store_->description();
}

} // namespace Share
