#pragma once

// In front of a store: the codes followed lately, with their links, and the codes asked for
// lately that the store does not hold (RecentCodes, each within its budget of bytes). A code
// never changes once kept, so a kept link is never stale; a popular post's code then costs the
// store nothing per redirect, and still redirects while the store is down. Only lookups that
// found a link fill it: a code is remembered once someone follows it, so creations, which any
// client can make by the thousand, do not crowd out the codes being followed. A code made here
// is no longer known missing.
//
// A link is checked once, as it comes from the store, by the policy the service runs with today:
// a row another instance kept under other settings, or one written by hand, is refused (said in
// the log once) rather than sent on, while what is kept here is known good and costs no check.

#include "LinkStore.h"
#include "RecentCodes.h"

#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>

namespace Share {

class RecentCodesStore final : public LinkStore
{
public:
    // Codes whose refusal was said, at most; then it is said again from the start.
    static constexpr std::size_t MostRefusalsSaid = 4096;

    // `check` passes each link found in the store; none: every link is taken as it is.
    RecentCodesStore(std::unique_ptr<LinkStore> store, std::size_t budget, LinkCheck check = {});

    // Throws StoredLinkRefused for a link `check` refuses.
    std::optional<std::string> find(std::string_view code) override;
    std::optional<std::string> findRecent(std::string_view code) override;
    bool knownMissing(std::string_view code) override;
    std::vector<std::string> createAll(std::span<const std::string> links) override;
    std::optional<LinkRecord> record(std::string_view code) override;
    std::optional<std::string> codeOf(std::string_view link) override;
    void forEachLink(std::string_view containing, std::optional<std::chrono::sys_seconds> since,
                     const std::function<void(const LinkRecord&)>& each) override;
    std::vector<std::string> setDisabled(std::span<const std::string> codes, bool disabled,
                                         std::string_view reason) override;
    DisabledNow disabledNow() override;
    std::vector<StateChange> changesSince(std::int64_t after) override;
    void addClicks(std::span<const DayClicks> batch) override;
    std::vector<ClicksOnDay> dailyClicks(std::string_view code,
                                         std::chrono::sys_days from) override;
    // A code disabled or enabled elsewhere is looked up afresh.
    void forgetCached(std::string_view code) override;
    bool healthy() override;
    std::optional<std::string> probe() override { return store_->probe(); }
    std::uint64_t linksKept() const override { return store_->linksKept(); }
    const std::string& description() const override;

private:
    [[noreturn]] void refuse(std::string_view code, const std::string& why);

    std::unique_ptr<LinkStore> store_;
    RecentCodes recent_;
    LinkCheck check_;
    std::mutex refusalsMutex_;
    std::unordered_set<std::string> refusalsSaid_;
};

} // namespace Share
