#pragma once

#include <string>
#include <string_view>

namespace GetLinks {

// A page's title as one clean line, as a browser shows a document's title: no control, bidi
// control, noncharacter or lone surrogate (a line or paragraph separator counts as a space), then
// no ASCII whitespace at either end and every run of it one space.
std::u16string CleanTitle(std::u16string_view title);

} // namespace GetLinks
