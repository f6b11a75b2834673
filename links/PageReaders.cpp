// Reading the title of a shop or product page and the short link of a share page.

#include "PageReaders.h"

#include "Ascii.h"
#include "CharacterReferences.h"
#include "GetLinks.h"
#include "ReadAddress.h"
#include "SkipSearch.h"
#include "TitleCleaning.h"
#include "Unicode.h"

#include <algorithm>

namespace GetLinks {

namespace {

constexpr auto NotFound = std::u16string_view::npos;

// Where `tag` ("<title" or "</title") stands in `page` from `from` on, in any ASCII letter case
// and ended as a browser ends a tag name: by a space, '/' or '>'.
std::size_t FindTag(std::u16string_view page, std::string_view tag, std::size_t from)
{
    // std::find is unrolled and keeps pace with memory; the view's own find is slower here.
    for (auto at = std::find(page.begin() + from, page.end(), u'<'); at != page.end();
         at = std::find(at + 1, page.end(), u'<')) {
        const auto i = static_cast<std::size_t>(at - page.begin());
        const std::size_t end = i + tag.size();
        if (end < page.size() && Ascii::StartsWithNoCase(page.substr(i), tag) &&
            (Ascii::IsSpace(page[end]) || page[end] == u'/' || page[end] == u'>'))
            return i;
    }
    return NotFound;
}

// Just past the '>' that closes a start tag whose attributes begin at `i`; a '>' inside a quoted
// attribute value does not close it.
std::size_t SkipStartTag(std::u16string_view page, std::size_t i)
{
    for (; i < page.size() && page[i] != u'>'; ++i) {
        if (page[i] != u'=')
            continue;
        while (i + 1 < page.size() && Ascii::IsSpace(page[i + 1]))
            ++i;
        if (i + 1 < page.size() && (page[i + 1] == u'"' || page[i + 1] == u'\'')) {
            i = page.find(page[i + 1], i + 2);
            if (i == NotFound)
                return NotFound;
        }
    }
    return i < page.size() ? i + 1 : NotFound;
}

constexpr std::size_t MaxShortLinkLength = 2048;

// Whether a share page's value can go into the seller's text as its link: an absolute http or
// https address a browser reads, on one line, with nothing that hides or reorders what follows.
bool IsUsableShortLink(std::u16string_view link)
{
    if (link.empty() || link.size() > MaxShortLinkLength ||
        !(Ascii::StartsWithNoCase(link, "http://") || Ascii::StartsWithNoCase(link, "https://")))
        return false;
    for (const char16_t c : link) {
        const bool whitespace = c == 0x85 || c == 0xA0 || c == 0x1680 ||
                                (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F ||
                                c == 0x3000;
        const bool control = c <= 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C ||
                             (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) ||
                             (c >= 0x2060 && c <= 0x2069) || c == 0xFEFF || Unicode::IsSurrogate(c);
        if (whitespace || control)
            return false;
    }
    return !ReadAddress(Unicode::ToUtf8(link)).empty();
}

// `text` without the first stretch that reads as `pattern` in any ASCII letter case: markup and
// markers, which no locale's rules (a Turkish dotted I, say) should make or break.
std::u16string RemoveFirstNoCase(std::u16string_view text, std::u16string_view pattern)
{
    std::u16string result(text);
    if (const std::size_t at = Ascii::FindNoCase(text, pattern); at != NotFound)
        result.erase(at, pattern.size());
    return result;
}

// `read` on the page at `address`; a failure, running out of memory included, gives empty text.
std::u16string FetchAndRead(std::u16string_view address, const Cancellation* cancellation,
                            FetchReport* report, std::u16string (*read)(std::u16string_view page))
{
    try {
        return read(FetchPage(address, cancellation, report));
    } catch (const std::exception&) {
        return {};
    }
}

} // namespace

// A plain scan, not a parser: the first title start tag counts even inside a script.
std::u16string ReadTitle(std::u16string_view page)
{
    const std::size_t open = FindTag(page, "<title", 0);
    const std::size_t start = open == NotFound ? NotFound : SkipStartTag(page, open + 6);
    const std::size_t close = start == NotFound ? NotFound : FindTag(page, "</title", start);
    if (close == NotFound)
        return {};
    const std::u16string title = RemoveFirstNoCase(page.substr(start, close - start), u"首页-");
    return CleanTitle(DecodeCharacterReferences(title, false));
}

std::u16string ReadShortUrl(std::u16string_view page)
{
    // Share pages run to megabytes: the marker is found by skipping, not unit by unit.
    static constexpr SkipSearch NameMarker(u"name=\"shorturl\"");
    const std::size_t name = NameMarker.Find(page);
    if (name == NotFound)
        return {};
    const std::u16string_view tail = page.substr(name);
    const std::size_t value = tail.find(u"value=");
    const std::size_t end = tail.find(u"\"/>");
    // Without a value the piece would start at the name marker and read it as the link; with no
    // end after the value there is no piece at all.
    if (value == NotFound || end == NotFound || end < value)
        return {};
    std::u16string piece = RemoveFirstNoCase(tail.substr(value, end - value), u"value=\"");
    piece = RemoveFirstNoCase(piece, u"\"");
    piece = RemoveFirstNoCase(piece, u" ");
    std::u16string link = DecodeCharacterReferences(piece, true);
    return IsUsableShortLink(link) ? link : std::u16string();
}

std::u16string GetPageTitle(std::u16string_view address, const Cancellation* cancellation,
                            FetchReport* report)
{
    FetchReport own;
    FetchReport& said = report ? *report : own;
    std::u16string title = FetchAndRead(address, cancellation, &said, ReadTitle);
    // The login page's own title ("淘宝网 - 淘！我喜欢") says nothing of the product.
    return said.loginWall ? std::u16string() : title;
}

std::u16string GetShortUrl(std::u16string_view address, const Cancellation* cancellation,
                           FetchReport* report)
{
    return FetchAndRead(address, cancellation, report, ReadShortUrl);
}

} // namespace GetLinks
