/*
 * Answers lookups from memory first and from the wrapped store second, and passes most other calls
 * straight through. Only find() fills the memory, either with a link that passed the check or with
 * a mark that the store holds no such code; findRecent() and knownMissing() read that memory and
 * never go to the store. Calls that may change what a code answers drop its entry, so that the
 * next find() reads the store again.
 */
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
    // A code marked missing is still asked of the store here; a caller that wants to spare the
    // store asks knownMissing() first.
    std::optional<std::string> link = store_->find(code);
    if (!link) {
        recent_.rememberMissing(code);
        return link;
    }
    if (check_) {
        std::string why;
        std::optional<std::string> taken = check_(*link, why);
        // refuse() throws, so a refused link is never remembered: the next find() of the code
        // reads the store and checks it again.
        if (!taken)
            refuse(code, why);
        // The check may hand back a link that differs from the stored one; its version is what is
        // remembered and returned.
        link = std::move(taken);
    }
    recent_.remember(code, *link);
    return link;
}

void RecentCodesStore::refuse(std::string_view code, const std::string& why)
{
    bool first = false;
    {
        const std::lock_guard lock(refusalsMutex_);
        // Emptying the set at its bound keeps its memory limited, at the price of repeating a
        // warning for codes already named.
        if (refusalsSaid_.size() >= MostRefusalsSaid)
            refusalsSaid_.clear();
        first = refusalsSaid_.emplace(code).second;
    }
    // The code and the reason only: the link itself may be anything, of any length.
    const std::string line =
        "the link of code " + std::string(code) + " in the store is refused (" + why + ")";
    if (first)
        LogLine(line + "; answering 503 for it", LogPriority::Warning);
    throw StoredLinkRefused(line);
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
    // A code asked for before it existed may still be marked missing, and would go on reading as
    // unknown.
    for (const std::string& code : codes)
        recent_.forget(code);
    return codes;
}

std::optional<LinkRecord> RecentCodesStore::record(std::string_view code)
{
    return store_->record(code);
}

std::optional<std::string> RecentCodesStore::codeOf(std::string_view link)
{
    return store_->codeOf(link);
}

void RecentCodesStore::forEachLink(std::string_view containing,
                                   std::optional<std::chrono::sys_seconds> since,
                                   const std::function<void(const LinkRecord&)>& each)
{
    store_->forEachLink(containing, since, each);
}

std::vector<std::string> RecentCodesStore::setDisabled(std::span<const std::string> codes,
                                                       bool disabled, std::string_view reason)
{
    std::vector<std::string> changed = store_->setDisabled(codes, disabled, reason);
    for (const std::string& code : changed)
        recent_.forget(code);
    return changed;
}

DisabledNow RecentCodesStore::disabledNow()
{
    return store_->disabledNow();
}

std::vector<StateChange> RecentCodesStore::changesSince(std::int64_t after)
{
    return store_->changesSince(after);
}

void RecentCodesStore::addClicks(std::span<const DayClicks> batch)
{
    store_->addClicks(batch);
}

std::vector<ClicksOnDay> RecentCodesStore::dailyClicks(std::string_view code,
                                                       std::chrono::sys_days from)
{
    return store_->dailyClicks(code, from);
}

void RecentCodesStore::forgetCached(std::string_view code)
{
    recent_.forget(code);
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
