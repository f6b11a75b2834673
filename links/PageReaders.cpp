// Reading the title of a shop or product page and the short link of a share page.

#include "PageReaders.h"

#include "CharacterReferences.h"
#include "GetLinks.h"
#include "TextHelpers.h"

namespace GetLinks {

std::u16string TitleFromPage(std::u16string_view page)
{
    const std::size_t open = TextPos(u"<title>", page);
    if (open == 0)
        return {};
    const std::u16string_view tail = page.substr(open - 1);
    const auto close = static_cast<std::ptrdiff_t>(TextPos(u"</title>", tail));
    std::u16string piece = TextCopy(tail, 1, close - 1);
    piece = RemoveFirstNoCase(piece, u"<title>");
    piece = RemoveFirstNoCase(piece, u"首页-");
    return DecodeCharacterReferences(piece, false);
}

std::u16string ShortUrlFromPage(std::u16string_view page)
{
    const std::size_t name = TextPos(u"name=\"shorturl\"", page);
    if (name == 0)
        return {};
    const std::u16string_view tail = page.substr(name - 1);
    const auto value = static_cast<std::ptrdiff_t>(TextPos(u"value=", tail));
    const auto end = static_cast<std::ptrdiff_t>(TextPos(u"\"/>", tail));
    std::u16string piece = TextCopy(tail, value, end - value);
    piece = RemoveFirstNoCase(piece, u"value=\"");
    piece = RemoveFirstNoCase(piece, u"\"");
    piece = RemoveFirstNoCase(piece, u" ");
    return DecodeCharacterReferences(piece, true);
}

std::u16string GetPageTitle(std::u16string_view address)
{
    try {
        return TitleFromPage(FetchPage(address));
    } catch (const std::exception&) {
        return {};
    }
}

std::u16string GetShortUrl(std::u16string_view address)
{
    try {
        return ShortUrlFromPage(FetchPage(address));
    } catch (const std::exception&) {
        return {};
    }
}

} // namespace GetLinks
