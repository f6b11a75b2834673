#pragma once

// Bytes to text with iconv, reading UTF-8 and the ASCII runs of GB18030 pages without it.

#include <optional>
#include <string>
#include <string_view>

namespace GetLinks {

// `bytes` in `encoding` (as iconv names it) as text; nullopt when iconv does not know the
// encoding. Each invalid byte, and a sequence cut off by the end of the bytes, becomes U+FFFD.
std::optional<std::u16string> DecodeAs(std::string_view bytes, const char* encoding);

// Bytes that declare no encoding: UTF-8 when they are valid UTF-8 (a sequence cut off by their
// end allowed), else GB18030.
std::u16string DecodeUndeclared(std::string_view bytes);

} // namespace GetLinks
