#pragma once

// Link services: fetch a page as text, encode a query value, and read the title of a shop or
// product page and the short link of a share page. Plain functions without state; every failure
// ends in empty text, nothing throws out of here and nothing is logged.
//
// Text is UTF-16 code units. Positions count code units from 1; 0 means "not found".

#include <cstddef>
#include <string>
#include <string_view>

namespace GetLinks {

// The page at an http or https address as text; empty when it cannot be had. The address is read
// as a browser reads a typed one (see RequestAddress).
std::u16string FetchPage(std::u16string_view address);

// The address that is requested for `address` (UTF-8), read as a browser's address parser reads
// it: surrounding spaces and controls dropped, tabs and line breaks removed, backslashes as
// slashes, the path and query percent-encoded as UTF-8, an international host name in punycode,
// the default port dropped and dot segments resolved. Empty for an address a browser refuses and
// for any scheme but http and https.
std::string RequestAddress(std::string_view address);

// The value written for a query string: A-Z a-z 0-9 - . _ as themselves, space as "+" or "%20",
// other ASCII as "%XX", everything beyond ASCII as the "%XX" escapes of its UTF-8 bytes.
std::u16string EncodeQueryValue(std::u16string_view value, bool spaceAsPlus);

// The cleaned title of a shop or product page; empty when none is found.
std::u16string GetPageTitle(std::u16string_view address);

// The short link offered by the share page at a full share request address; empty when none.
std::u16string GetShortUrl(std::u16string_view address);

// The readers' extraction steps on text already fetched.
std::u16string TitleFromPage(std::u16string_view page);
std::u16string ShortUrlFromPage(std::u16string_view page);

// Bytes of a response body as text, in the encoding a browser would pick: byte-order mark, then
// the charset of `contentType`, then a <meta> declaration near the start, then UTF-8 when the
// bytes are valid UTF-8, else GB18030. Invalid bytes become U+FFFD.
std::u16string DecodePage(std::string_view body, std::string_view contentType);

// HTML character references (numeric and named) replaced by the characters they stand for. In an
// attribute value a name without its ';' that runs on into letters, digits or '=' stays as written.
std::u16string DecodeCharacterReferences(std::u16string_view text, bool inAttributeValue);

// Text helpers shared by the readers.
std::size_t TextPos(std::u16string_view needle, std::u16string_view text);
std::u16string TextCopy(std::u16string_view text, std::ptrdiff_t start, std::ptrdiff_t count);
std::u16string RemoveFirstNoCase(std::u16string_view text, std::u16string_view pattern);

} // namespace GetLinks
