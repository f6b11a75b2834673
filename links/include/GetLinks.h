#pragma once

// Link services: fetch a page as text, encode a query value, and read the title of a shop or
// product page and the short link of a share page. Plain functions without state; every failure
// ends in empty text, nothing throws out of here and nothing is logged.
//
// Text is UTF-16 code units.

#include <atomic>
#include <string>
#include <string_view>

namespace GetLinks {

// The page at an http or https address as text, decoded as a browser decodes it; empty when it
// cannot be had. The address is read as a browser reads a typed one.
//
// Here and in the readers below, another thread may give up on the call by setting `*abandon`:
// a transfer under way ends within a few tens of milliseconds, no further request starts, and
// the result is empty text.
std::u16string FetchPage(std::u16string_view address, const std::atomic<bool>* abandon = nullptr);

// The value written for a query string: A-Z a-z 0-9 - . _ as themselves, space as "+" or "%20",
// other ASCII as "%XX", everything beyond ASCII as the "%XX" escapes of its UTF-8 bytes.
std::u16string EncodeQueryValue(std::u16string_view value, bool spaceAsPlus);

// The cleaned title of a shop or product page; empty when none is found.
std::u16string GetPageTitle(std::u16string_view address,
                            const std::atomic<bool>* abandon = nullptr);

// The short link offered by the share page at a full share request address; empty when none.
std::u16string GetShortUrl(std::u16string_view address, const std::atomic<bool>* abandon = nullptr);

} // namespace GetLinks
