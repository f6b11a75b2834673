#pragma once

#include <string>
#include <string_view>

namespace GetLinks {

// Bytes of a response body as text, in the encoding a browser would pick: byte-order mark, then
// the charset of `contentType`, then a <meta> declaration near the start, then UTF-8 when the
// bytes are valid UTF-8, else GB18030. Invalid bytes become U+FFFD.
std::u16string DecodePage(std::string_view body, std::string_view contentType);

} // namespace GetLinks
