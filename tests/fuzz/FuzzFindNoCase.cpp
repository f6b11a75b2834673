// TextCopy, TextPos and RemoveFirstNoCase with any arguments: never out of range, never more
// than asked, what they give is really part of the text, and TextPos finds the first occurrence.

#include "FuzzInput.h"
#include "TextHelpers.h"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput input(data, size);
    const std::int64_t start = input.Int64();
    const std::int64_t count = input.Int64();
    const std::u16string pattern = input.Units(input.Byte() % 16);
    const std::u16string text = input.RestUnits();

    const std::u16string copy = GetLinks::TextCopy(text, start, count);
    const std::size_t first = static_cast<std::size_t>(std::max<std::int64_t>(start, 1) - 1);
    if (count <= 0 || first >= text.size()) {
        FUZZ_CHECK(copy.empty());
    } else {
        const std::size_t wanted = std::min<std::uint64_t>(count, text.size() - first);
        FUZZ_CHECK(copy.size() == wanted);
        FUZZ_CHECK(text.compare(first, wanted, copy) == 0);
    }

    // The first occurrence, as the standard library's own search finds it.
    const std::size_t position = GetLinks::TextPos(pattern, text);
    const std::size_t found = pattern.empty() ? std::u16string::npos : text.find(pattern);
    FUZZ_CHECK(position == (found == std::u16string::npos ? 0 : found + 1));

    // Either nothing goes, or exactly one stretch as long as the pattern.
    const std::u16string removed = GetLinks::RemoveFirstNoCase(text, pattern);
    if (removed.size() == text.size()) {
        FUZZ_CHECK(removed == text);
        FUZZ_CHECK(pattern.empty() || position == 0);
    } else {
        FUZZ_CHECK(!pattern.empty() && removed.size() == text.size() - pattern.size());
        const auto kept =
            std::mismatch(removed.begin(), removed.end(), text.begin()).first - removed.begin();
        FUZZ_CHECK(text.compare(kept + pattern.size(), std::u16string::npos, removed, kept) == 0);
    }
    return 0;
}
