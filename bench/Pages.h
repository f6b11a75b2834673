#pragma once

// Synthetic shop pages for the benchmarks: shop-like HTML with Chinese text, of a given size.

#include <iconv.h>

#include <string>
#include <string_view>

namespace Pages {

inline const std::u16string TitleElement = u"<title>首页-小满家 春季新款棉麻连衣裙-淘宝网</title>";
inline const std::u16string ShortUrlElement =
    u"<input type=\"text\" name=\"shorturl\" value=\"http://t.cn/A6xYz9Qk\"/>";

enum class Place
{
    Start,
    Middle,
    Absent
};

// `units` UTF-16 code units of HTML, with `element` near the start, in the middle, or nowhere.
inline std::u16string Html(std::size_t units, std::u16string_view element, Place place)
{
    static constexpr std::u16string_view Filler =
        u"<div class=\"item\"><a href=\"//item.taobao.com/item.htm?id=520144\" "
        u"title=\"春季新款 棉麻连衣裙\">小满家 春季新款</a><span class=\"price\">&yen;128.00</span>"
        u"</div>\n";
    std::u16string page =
        u"<!DOCTYPE html>\n<html><head><meta name=\"keywords\" content=\"连衣裙\">\n";
    const std::size_t at = place == Place::Start ? page.size() : units / 2;
    while (page.size() < units) {
        if (place != Place::Absent && page.size() >= at && page.size() < at + Filler.size())
            page += element;
        page += Filler;
    }
    page.resize(units);
    return page;
}

// `text` in the encoding iconv calls `encoding`.
inline std::string Encode(const std::u16string& text, const char* encoding)
{
    iconv_t converter = iconv_open(encoding, "UTF-16LE");
    std::string bytes(text.size() * 4, '\0');
    char* in = reinterpret_cast<char*>(const_cast<char16_t*>(text.data()));
    std::size_t inLeft = text.size() * sizeof(char16_t);
    char* out = bytes.data();
    std::size_t outLeft = bytes.size();
    iconv(converter, &in, &inLeft, &out, &outLeft);
    iconv_close(converter);
    bytes.resize(bytes.size() - outLeft);
    return bytes;
}

} // namespace Pages
