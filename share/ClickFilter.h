#pragma once

// Which redirects are a person following a link, for the click counts: a seller wants people,
// and crawlers, chat apps' link previews and browsers fetching ahead would count many times more.
// A redirect left out says why, in a name a metric can carry as its label.

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Share {

enum class UncountedClick
{
    Head,     // HEAD, or any method but GET: nobody is taken anywhere
    Prefetch, // fetched ahead (Purpose or Sec-Purpose: prefetch); the person may never come
    Robot,    // a crawler, a link preview, a program, or no user agent at all
    Repeat,   // the same client and code again within a while (RepeatClicks says so)
};

inline constexpr std::array AllUncountedClicks{UncountedClick::Head, UncountedClick::Prefetch,
                                               UncountedClick::Robot, UncountedClick::Repeat};

// "head", "prefetch", "robot", "repeat": stable, for metrics and logs.
std::string_view UncountedClickName(UncountedClick reason);

// The user agents of non-human-agents.txt: markers found anywhere in the field, in any case.
class NonHumanAgents
{
public:
    // The list as that file writes it: one marker a line, of two characters or more, '#'
    // starting a comment.
    explicit NonHumanAgents(std::string_view list);

    // The list compiled in from share/non-human-agents.txt.
    static NonHumanAgents BuiltIn();

    // Whether `userAgent` carries a marker, or is empty: every browser names itself.
    bool matches(std::string_view userAgent) const;

    const std::vector<std::string>& markers() const { return markers_; }

private:
    std::vector<std::string> markers_;                    // lower case
    std::array<std::vector<std::uint16_t>, 256> byFirst_; // markers_ by their first byte
    std::bitset<65536> pairs_; // the first two bytes of some marker, as first * 256 + second
};

// What the counting needs of a redirect's request. A header that came more than once is given
// as its values joined by commas; one that did not come, as empty.
struct ClickRequest
{
    std::string_view method;
    std::string_view userAgent;
    std::string_view purpose;    // Purpose
    std::string_view secPurpose; // Sec-Purpose
};

// Why the redirect of `request` is no click, or nullopt when it is one (a repeat is for
// RepeatClicks to tell, after this).
std::optional<UncountedClick> WhyNotCounted(const ClickRequest& request,
                                            const NonHumanAgents& robots);

} // namespace Share
