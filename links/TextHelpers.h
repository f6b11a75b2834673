#pragma once

// The page readers' text helpers. Positions count UTF-16 code units from 1; 0 means "not found".

#include <cstddef>
#include <string>
#include <string_view>

namespace GetLinks {

// The position of the first `needle` in `text`, compared unit by unit; 0 when there is none or
// either is empty.
std::size_t TextPos(std::u16string_view needle, std::u16string_view text);

// At most `count` units from position `start` (below 1 counts as 1); empty for a negative count
// or a start past the end.
std::u16string TextCopy(std::u16string_view text, std::ptrdiff_t start, std::ptrdiff_t count);

// `text` without the first occurrence of `pattern`, found regardless of ASCII letter case.
std::u16string RemoveFirstNoCase(std::u16string_view text, std::u16string_view pattern);

} // namespace GetLinks
