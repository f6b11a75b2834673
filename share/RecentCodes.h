#pragma once

// Codes looked up or made lately, with their links. A code never changes once kept, so what is
// here is never stale; a popular post's code then costs the store nothing per redirect. Emptied
// when full, so it stays small.

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace Share {

class RecentCodes
{
public:
    std::optional<std::string> find(std::string_view code) const;
    void remember(std::string_view code, const std::string& link);

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::string> links_;
};

} // namespace Share
