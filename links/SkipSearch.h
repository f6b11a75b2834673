#pragma once

// Finding a fixed marker in a long page by skipping (Horspool): the unit under the marker's last
// place says how far the marker can move on, so most of the page is never compared. A
// char16_t view's own find compares one unit at a time. Units beyond Latin-1 share one shift,
// the least any of them in the marker allows.

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

namespace GetLinks {

class SkipSearch
{
public:
    explicit constexpr SkipSearch(std::u16string_view marker)
        : marker_(marker), wideShift_(marker.size())
    {
        shifts_.fill(marker.size());
        for (std::size_t i = 0; i + 1 < marker.size(); ++i) {
            const std::size_t shift = marker.size() - 1 - i;
            if (marker[i] < shifts_.size())
                shifts_[marker[i]] = shift;
            else
                wideShift_ = std::min(wideShift_, shift);
        }
    }

    // Where the marker first stands in `text` at or after `from`; npos when it is not there.
    constexpr std::size_t Find(std::u16string_view text, std::size_t from = 0) const
    {
        const std::size_t size = marker_.size();
        if (size == 0)
            return from <= text.size() ? from : std::u16string_view::npos;
        const char16_t last = marker_[size - 1];
        for (std::size_t at = from; at <= text.size() && text.size() - at >= size;) {
            const char16_t unit = text[at + size - 1];
            if (unit == last && std::equal(marker_.begin(), marker_.end() - 1, text.begin() + at))
                return at;
            at += unit < shifts_.size() ? shifts_[unit] : wideShift_;
        }
        return std::u16string_view::npos;
    }

private:
    std::u16string_view marker_;
    std::array<std::size_t, 256> shifts_{};
    std::size_t wideShift_;
};

} // namespace GetLinks
