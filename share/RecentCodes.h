#pragma once

// In front of a store: the codes followed lately, with their links. A code never changes once
// kept, so what is here is never stale; a popular post's code then costs the store nothing per
// redirect, and still redirects while the store is down. Only lookups that found a link fill it:
// a code is remembered once someone follows it, so creations, which any client can make by the
// thousand, do not crowd out the codes being followed, and an unknown code costs no memory.
// Emptied when full, so it stays small.

#include "LinkStore.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace Share {

class RecentCodes final : public LinkStore
{
public:
    explicit RecentCodes(std::unique_ptr<LinkStore> store);

    std::optional<std::string> find(std::string_view code) override;
    std::vector<std::string> createAll(std::span<const std::string> links) override;
    bool healthy() override;
    const std::string& description() const override;

private:
    std::unique_ptr<LinkStore> store_;
    std::mutex mutex_;
    std::unordered_map<std::string, std::string> links_;
};

} // namespace Share
