#pragma once

// The readers' steps on text already fetched.

#include <string>
#include <string_view>

namespace GetLinks {

// The title element's text, without the first "首页-", its character references decoded, cleaned
// to one line.
std::u16string ReadTitle(std::u16string_view page);

// The value of the share page's short-link element, its character references decoded; empty
// unless it is a usable absolute http or https address.
std::u16string ReadShortUrl(std::u16string_view page);

} // namespace GetLinks
