#include "RecentCodes.h"

namespace Share {

namespace {

// Some 20 MiB with links of typical length.
constexpr std::size_t MostCodes = 131072;

} // namespace

std::optional<std::string> RecentCodes::find(std::string_view code) const
{
    const std::lock_guard lock(mutex_);
    if (const auto known = links_.find(std::string(code)); known != links_.end())
        return known->second;
    return std::nullopt;
}

void RecentCodes::remember(std::string_view code, const std::string& link)
{
    const std::lock_guard lock(mutex_);
    if (links_.size() >= MostCodes)
        links_.clear();
    links_.try_emplace(std::string(code), link);
}

} // namespace Share
