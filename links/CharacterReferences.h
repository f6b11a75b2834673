#pragma once

#include <string>
#include <string_view>

namespace GetLinks {

// HTML character references (numeric and named) replaced by the characters they stand for. In an
// attribute value a name without its ';' that runs on into letters, digits or '=' stays as written.
std::u16string DecodeCharacterReferences(std::u16string_view text, bool inAttributeValue);

} // namespace GetLinks
