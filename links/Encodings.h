#pragma once

// Bytes to text as browsers decode them: the encodings, labels and decoders of the Encoding
// Standard, with their tables built from its own files in links/encoding/.

#include <optional>
#include <string>
#include <string_view>

namespace GetLinks {

// The name of the encoding `label` stands for ("gb2312" gives "GBK"), or an empty view when
// no encoding goes by that label. Case and surrounding ASCII whitespace do not matter.
std::string_view FindEncoding(std::string_view label);

// `bytes` in the encoding named `encoding` (a name FindEncoding gives) as text; nullopt for
// any other name. What makes no character becomes U+FFFD, as browsers show it.
std::optional<std::u16string> Decode(std::string_view bytes, std::string_view encoding);

// Bytes that declare no encoding: UTF-8 when they are valid UTF-8 (a sequence cut off by their
// end allowed), else gb18030.
std::u16string DecodeUndeclared(std::string_view bytes);

} // namespace GetLinks
