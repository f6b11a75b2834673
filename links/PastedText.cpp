// Reading what a seller pastes: a link as typed, or a share text from the marketplace's app with
// the link somewhere inside it.

#include "GetLinks.h"

#include "Ascii.h"
#include "TitleCleaning.h"
#include "Unicode.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <vector>

namespace GetLinks {

namespace {

constexpr auto NotFound = std::u16string_view::npos;

// Where the first http:// or https:// address in `line` begins, in any ASCII letter case.
std::size_t FindAddressStart(std::u16string_view line)
{
    std::size_t best = NotFound;
    for (const std::u16string_view scheme : {u"http://", u"https://"})
        best = std::min(best, Ascii::FindNoCase(line, scheme));
    return best;
}

// What ends an address inside a share text: whitespace and controls, the punctuation of
// Chinese text (full-width forms, CJK punctuation, quotation marks, currency signs such as ￥),
// and emoji and the symbols share texts decorate with.
bool EndsAddress(char32_t c)
{
    return c <= 0x20 || (c >= 0x7F && c <= 0xBF) || (c >= 0x2000 && c <= 0x2BFF) ||
           (c >= 0x3000 && c <= 0x303F) || (c >= 0xFE00 && c <= 0xFE6F) ||
           (c >= 0xFF00 && c <= 0xFFFF) || (c >= 0x1F000 && c <= 0x1FAFF);
}

std::vector<std::u16string_view> Lines(std::u16string_view text)
{
    std::vector<std::u16string_view> lines;
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find_first_of(u"\r\n", start);
        lines.push_back(text.substr(start, end == NotFound ? NotFound : end - start));
        if (end == NotFound)
            return lines;
        start = end + 1;
    }
}

// The text between the first `open` and the next `close` after it, from `from` on; `from`
// moves past it.
std::optional<std::u16string_view> Between(std::u16string_view text, char16_t open, char16_t close,
                                           std::size_t& from)
{
    const std::size_t start = text.find(open, from);
    const std::size_t end = start == NotFound ? NotFound : text.find(close, start + 1);
    if (end == NotFound)
        return std::nullopt;
    from = end + 1;
    return text.substr(start + 1, end - start - 1);
}

// The marketplace's own names, which a share text puts in 【】 before the product.
constexpr std::array<std::u16string_view, 14> MarketplaceTags = {
    u"淘宝",       u"天猫", u"闲鱼", u"手机淘宝", u"淘宝网",   u"天猫超市", u"天猫国际",
    u"淘宝特价版", u"淘特", u"飞猪", u"点淘",     u"淘宝直播", u"阿里巴巴", u"1688",
};

} // namespace

std::u16string ShareTextTitle(std::u16string_view shareText)
{
    // Brackets around the link itself hold no title.
    auto titleIn = [](std::u16string_view piece) {
        return FindAddressStart(piece) == NotFound ? CleanTitle(piece) : std::u16string();
    };
    std::size_t from = 0;
    if (const auto quoted = Between(shareText, u'「', u'」', from)) {
        if (std::u16string title = titleIn(*quoted); !title.empty())
            return title;
    }
    from = 0;
    while (const auto bracketed = Between(shareText, u'【', u'】', from)) {
        std::u16string title = titleIn(*bracketed);
        if (!title.empty() && std::find(MarketplaceTags.begin(), MarketplaceTags.end(), title) ==
                                  MarketplaceTags.end())
            return title;
    }
    return {};
}

PastedLink FindPastedLink(std::u16string_view pasted)
{
    const std::vector<std::u16string_view> lines = Lines(pasted);
    PastedLink found;
    std::size_t start = NotFound;
    for (std::size_t i = 0; i < lines.size() && start == NotFound; ++i) {
        start = FindAddressStart(lines[i]);
        found.line = i;
    }
    if (start == NotFound) {
        found.line = 0;
        found.link = lines.front();
        return found;
    }
    const std::u16string_view line = lines[found.line];
    const bool typedLink =
        std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(start),
                    [](char16_t c) { return c <= 0x20; });
    if (typedLink) {
        found.link = line;
    } else {
        std::size_t end = start;
        for (std::size_t i = start; i < line.size(); end = i) {
            if (EndsAddress(Unicode::ReadCodePoint(line, i)))
                break;
        }
        found.link = line.substr(start, end - start);
    }
    // A link pasted on its own brings no share text, even when its query holds brackets.
    const bool alone =
        typedLink && std::all_of(lines.begin(), lines.end(), [&](auto other) {
            return other.data() == line.data() ||
                   std::all_of(other.begin(), other.end(), [](char16_t c) { return c <= 0x20; });
        });
    if (!alone)
        found.shareTitle = ShareTextTitle(pasted);
    return found;
}

bool ReadsAsAddressWithoutScheme(std::u16string_view text)
{
    const auto first = std::find_if(text.begin(), text.end(), [](char16_t c) { return c > 0x20; });
    const auto last = std::find_if(text.rbegin(), text.rend(), [](char16_t c) { return c > 0x20; });
    if (first == text.end())
        return false;
    const std::u16string_view typed(&*first, static_cast<std::size_t>(last.base() - first));
    const std::size_t hostEnd = std::min(typed.find_first_of(u"/?#"), typed.size());
    std::u16string_view host = typed.substr(0, hostEnd);
    if (const std::size_t colon = host.rfind(u':'); colon != NotFound) {
        const std::u16string_view port = host.substr(colon + 1);
        if (port.empty() || port.size() > 5 ||
            !std::all_of(port.begin(), port.end(), [](char16_t c) { return Ascii::IsDigit(c); }))
            return false;
        host = host.substr(0, colon);
    }
    std::size_t labels = 0;
    bool allNumeric = true;
    for (std::size_t start = 0; start <= host.size(); ++labels) {
        const std::size_t dot = std::min(host.find(u'.', start), host.size());
        const std::u16string_view label = host.substr(start, dot - start);
        if (label.empty() || label.size() > 63 || label.front() == u'-' || label.back() == u'-')
            return false;
        for (const char16_t c : label) {
            if (!(Ascii::IsAlnum(c) || c == u'-' || c > 0x7F) || EndsAddress(c))
                return false;
        }
        allNumeric = allNumeric && std::all_of(label.begin(), label.end(),
                                               [](char16_t c) { return Ascii::IsDigit(c); });
        start = dot + 1;
    }
    // A number with a dot is not a host; four of them are an IPv4 address.
    return labels >= 2 && (!allNumeric || labels == 4);
}

} // namespace GetLinks
