/*
 * Decides from the request alone whether a redirect may count as a click. The marker list is
 * parsed once into lower-case markers and two indexes over their first bytes; matching then walks
 * the user agent and compares whole markers only where the indexes allow it. Nothing changes after
 * construction.
 */
#include "ClickFilter.h"

#include <algorithm>

namespace Share {

namespace {

// share/non-human-agents.txt, as CMake wrote it into a raw string literal.
constexpr std::string_view BuiltInList =
#include "NonHumanAgents.inc"
    ;

char Lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

bool IsSpace(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view Trimmed(std::string_view text)
{
    while (!text.empty() && IsSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

// Only `text` is folded, so `lower` has to be in lower case already.
bool EqualsNoCase(std::string_view text, std::string_view lower)
{
    return text.size() == lower.size() && std::equal(text.begin(), text.end(), lower.begin(),
                                                     [](char a, char b) { return Lower(a) == b; });
}

// Whether a Purpose or Sec-Purpose value names prefetch: a list of items, each a token with
// parameters after ';' ("prefetch;prerender" is Chromium's prerendering).
bool SaysPrefetch(std::string_view value)
{
    while (!value.empty()) {
        const std::size_t comma = value.find(',');
        std::string_view item = value.substr(0, comma);
        // For "foo, Prefetch;prerender" the first item is "foo"; the second loses its parameter
        // and its leading space, and then matches in any case.
        item = Trimmed(item.substr(0, item.find(';')));
        if (EqualsNoCase(item, "prefetch"))
            return true;
        if (comma == std::string_view::npos)
            break;
        // After a trailing comma nothing is left, which ends the loop.
        value.remove_prefix(comma + 1);
    }
    return false;
}

} // namespace

std::string_view UncountedClickName(UncountedClick reason)
{
    switch (reason) {
    case UncountedClick::Head:
        return "head";
    case UncountedClick::Prefetch:
        return "prefetch";
    case UncountedClick::Robot:
        return "robot";
    case UncountedClick::Repeat:
        return "repeat";
    }
    return "unknown";
}

NonHumanAgents::NonHumanAgents(std::string_view list)
{
    while (!list.empty()) {
        const std::size_t end = list.find('\n');
        std::string_view line = list.substr(0, end);
        // A last line without a newline takes all that remains, so the loop ends.
        list.remove_prefix(end == std::string_view::npos ? list.size() : end + 1);
        // Removed before trimming, which knows only spaces and tabs and would otherwise stop at
        // it.
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        line = Trimmed(line);
        // A single character would match nearly every agent: it is no marker.
        if (line.size() < 2 || line.front() == '#')
            continue;
        std::string marker(line);
        std::transform(marker.begin(), marker.end(), marker.begin(), Lower);
        const auto first = static_cast<unsigned char>(marker[0]);
        const auto second = static_cast<unsigned char>(marker[1]);
        // The size before the push below is the index this marker will get, so the order of these
        // lines matters. The index type has room for 65,536 markers.
        byFirst_[first].push_back(static_cast<std::uint16_t>(markers_.size()));
        // A marker starting with "bo" sets bit 98 * 256 + 111 = 25199.
        pairs_.set(first * 256U + second);
        markers_.push_back(std::move(marker));
    }
}

NonHumanAgents NonHumanAgents::BuiltIn()
{
    // Parses the list on each call, so a caller keeps the result instead of asking per request.
    return NonHumanAgents(BuiltInList);
}

bool NonHumanAgents::matches(std::string_view userAgent) const
{
    if (Trimmed(userAgent).empty())
        return true;
    // One pass over the field, trying only where two bytes start some marker, and there only
    // the markers that start with the first.
    for (std::size_t at = 0; at + 1 < userAgent.size(); ++at) {
        // Folded like the markers, or an upper-case letter in the agent would miss its pair.
        const auto first = static_cast<unsigned char>(Lower(userAgent[at]));
        const auto second = static_cast<unsigned char>(Lower(userAgent[at + 1]));
        // Most positions end here at the cost of one bit test.
        if (!pairs_[first * 256U + second])
            continue;
        for (const std::uint16_t index : byFirst_[first]) {
            const std::string& marker = markers_[index];
            if (userAgent.size() - at >= marker.size() &&
                EqualsNoCase(userAgent.substr(at, marker.size()), marker))
                return true;
        }
    }
    return false;
}

std::optional<UncountedClick> WhyNotCounted(const ClickRequest& request,
                                            const NonHumanAgents& robots)
{
    // The first reason that applies is the one given: a HEAD request from a robot counts as
    // "head".
    if (request.method != "GET")
        return UncountedClick::Head;
    if (SaysPrefetch(request.purpose) || SaysPrefetch(request.secPurpose))
        return UncountedClick::Prefetch;
    if (robots.matches(request.userAgent))
        return UncountedClick::Robot;
    return std::nullopt;
}

} // namespace Share
