// Turning a response body into text the way a browser picks its encoding.

#include "PageDecoding.h"

#include "Ascii.h"
#include "Conversion.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

namespace GetLinks {

namespace {

constexpr std::size_t PrescanLength = 1024;

struct Label
{
    std::string_view name;
    const char* encoding; // as iconv names it
};

// The encoding labels browsers know, with the iconv encoding for each. Labels not here are
// ignored, as browsers ignore them.
constexpr auto Labels = std::to_array<Label>({
    {"unicode-1-1-utf-8", "UTF-8"},
    {"unicode11utf8", "UTF-8"},
    {"unicode20utf8", "UTF-8"},
    {"utf-8", "UTF-8"},
    {"utf8", "UTF-8"},
    {"x-unicode20utf8", "UTF-8"},
    {"chinese", "GB18030"},
    {"cp936", "GB18030"},
    {"csgb2312", "GB18030"},
    {"csiso58gb231280", "GB18030"},
    {"gb18030", "GB18030"},
    {"gb2312", "GB18030"},
    {"gb_2312", "GB18030"},
    {"gb_2312-80", "GB18030"},
    {"gbk", "GB18030"},
    {"iso-ir-58", "GB18030"},
    {"ms936", "GB18030"},
    {"windows-936", "GB18030"},
    {"x-gbk", "GB18030"},
    {"big5", "BIG5-HKSCS"},
    {"big5-hkscs", "BIG5-HKSCS"},
    {"cn-big5", "BIG5-HKSCS"},
    {"csbig5", "BIG5-HKSCS"},
    {"x-x-big5", "BIG5-HKSCS"},
    {"cseucpkdfmtjapanese", "EUC-JP"},
    {"euc-jp", "EUC-JP"},
    {"x-euc-jp", "EUC-JP"},
    {"csiso2022jp", "ISO-2022-JP"},
    {"iso-2022-jp", "ISO-2022-JP"},
    {"csshiftjis", "CP932"},
    {"ms932", "CP932"},
    {"ms_kanji", "CP932"},
    {"shift-jis", "CP932"},
    {"shift_jis", "CP932"},
    {"sjis", "CP932"},
    {"windows-31j", "CP932"},
    {"x-sjis", "CP932"},
    {"cseuckr", "CP949"},
    {"csksc56011987", "CP949"},
    {"euc-kr", "CP949"},
    {"iso-ir-149", "CP949"},
    {"korean", "CP949"},
    {"ks_c_5601-1987", "CP949"},
    {"ks_c_5601-1989", "CP949"},
    {"ksc5601", "CP949"},
    {"ksc_5601", "CP949"},
    {"windows-949", "CP949"},
    {"unicodefffe", "UTF-16BE"},
    {"utf-16be", "UTF-16BE"},
    {"csunicode", "UTF-16LE"},
    {"iso-10646-ucs-2", "UTF-16LE"},
    {"ucs-2", "UTF-16LE"},
    {"unicode", "UTF-16LE"},
    {"unicodefeff", "UTF-16LE"},
    {"utf-16", "UTF-16LE"},
    {"utf-16le", "UTF-16LE"},
    {"866", "IBM866"},
    {"cp866", "IBM866"},
    {"csibm866", "IBM866"},
    {"ibm866", "IBM866"},
    {"csisolatin2", "ISO-8859-2"},
    {"iso-8859-2", "ISO-8859-2"},
    {"iso-ir-101", "ISO-8859-2"},
    {"iso8859-2", "ISO-8859-2"},
    {"iso88592", "ISO-8859-2"},
    {"iso_8859-2", "ISO-8859-2"},
    {"iso_8859-2:1987", "ISO-8859-2"},
    {"l2", "ISO-8859-2"},
    {"latin2", "ISO-8859-2"},
    {"csisolatin3", "ISO-8859-3"},
    {"iso-8859-3", "ISO-8859-3"},
    {"iso-ir-109", "ISO-8859-3"},
    {"iso8859-3", "ISO-8859-3"},
    {"iso88593", "ISO-8859-3"},
    {"iso_8859-3", "ISO-8859-3"},
    {"iso_8859-3:1988", "ISO-8859-3"},
    {"l3", "ISO-8859-3"},
    {"latin3", "ISO-8859-3"},
    {"csisolatin4", "ISO-8859-4"},
    {"iso-8859-4", "ISO-8859-4"},
    {"iso-ir-110", "ISO-8859-4"},
    {"iso8859-4", "ISO-8859-4"},
    {"iso88594", "ISO-8859-4"},
    {"iso_8859-4", "ISO-8859-4"},
    {"iso_8859-4:1988", "ISO-8859-4"},
    {"l4", "ISO-8859-4"},
    {"latin4", "ISO-8859-4"},
    {"csisolatincyrillic", "ISO-8859-5"},
    {"cyrillic", "ISO-8859-5"},
    {"iso-8859-5", "ISO-8859-5"},
    {"iso-ir-144", "ISO-8859-5"},
    {"iso8859-5", "ISO-8859-5"},
    {"iso88595", "ISO-8859-5"},
    {"iso_8859-5", "ISO-8859-5"},
    {"iso_8859-5:1988", "ISO-8859-5"},
    {"arabic", "ISO-8859-6"},
    {"asmo-708", "ISO-8859-6"},
    {"csiso88596e", "ISO-8859-6"},
    {"csiso88596i", "ISO-8859-6"},
    {"csisolatinarabic", "ISO-8859-6"},
    {"ecma-114", "ISO-8859-6"},
    {"iso-8859-6", "ISO-8859-6"},
    {"iso-8859-6-e", "ISO-8859-6"},
    {"iso-8859-6-i", "ISO-8859-6"},
    {"iso-ir-127", "ISO-8859-6"},
    {"iso8859-6", "ISO-8859-6"},
    {"iso88596", "ISO-8859-6"},
    {"iso_8859-6", "ISO-8859-6"},
    {"iso_8859-6:1987", "ISO-8859-6"},
    {"csisolatingreek", "ISO-8859-7"},
    {"ecma-118", "ISO-8859-7"},
    {"elot_928", "ISO-8859-7"},
    {"greek", "ISO-8859-7"},
    {"greek8", "ISO-8859-7"},
    {"iso-8859-7", "ISO-8859-7"},
    {"iso-ir-126", "ISO-8859-7"},
    {"iso8859-7", "ISO-8859-7"},
    {"iso88597", "ISO-8859-7"},
    {"iso_8859-7", "ISO-8859-7"},
    {"iso_8859-7:1987", "ISO-8859-7"},
    {"sun_eu_greek", "ISO-8859-7"},
    {"csiso88598e", "ISO-8859-8"},
    {"csiso88598i", "ISO-8859-8"},
    {"csisolatinhebrew", "ISO-8859-8"},
    {"hebrew", "ISO-8859-8"},
    {"iso-8859-8", "ISO-8859-8"},
    {"iso-8859-8-e", "ISO-8859-8"},
    {"iso-8859-8-i", "ISO-8859-8"},
    {"iso-ir-138", "ISO-8859-8"},
    {"iso8859-8", "ISO-8859-8"},
    {"iso88598", "ISO-8859-8"},
    {"iso_8859-8", "ISO-8859-8"},
    {"iso_8859-8:1988", "ISO-8859-8"},
    {"logical", "ISO-8859-8"},
    {"visual", "ISO-8859-8"},
    {"csisolatin6", "ISO-8859-10"},
    {"iso-8859-10", "ISO-8859-10"},
    {"iso-ir-157", "ISO-8859-10"},
    {"iso8859-10", "ISO-8859-10"},
    {"iso885910", "ISO-8859-10"},
    {"l6", "ISO-8859-10"},
    {"latin6", "ISO-8859-10"},
    {"iso-8859-13", "ISO-8859-13"},
    {"iso8859-13", "ISO-8859-13"},
    {"iso885913", "ISO-8859-13"},
    {"iso-8859-14", "ISO-8859-14"},
    {"iso8859-14", "ISO-8859-14"},
    {"iso885914", "ISO-8859-14"},
    {"csisolatin9", "ISO-8859-15"},
    {"iso-8859-15", "ISO-8859-15"},
    {"iso8859-15", "ISO-8859-15"},
    {"iso885915", "ISO-8859-15"},
    {"iso_8859-15", "ISO-8859-15"},
    {"l9", "ISO-8859-15"},
    {"iso-8859-16", "ISO-8859-16"},
    {"cskoi8r", "KOI8-R"},
    {"koi", "KOI8-R"},
    {"koi8", "KOI8-R"},
    {"koi8-r", "KOI8-R"},
    {"koi8_r", "KOI8-R"},
    {"koi8-ru", "KOI8-U"},
    {"koi8-u", "KOI8-U"},
    {"csmacintosh", "MACINTOSH"},
    {"mac", "MACINTOSH"},
    {"macintosh", "MACINTOSH"},
    {"x-mac-roman", "MACINTOSH"},
    {"x-mac-cyrillic", "MAC-CYRILLIC"},
    {"x-mac-ukrainian", "MAC-CYRILLIC"},
    {"dos-874", "CP874"},
    {"iso-8859-11", "CP874"},
    {"iso8859-11", "CP874"},
    {"iso885911", "CP874"},
    {"tis-620", "CP874"},
    {"windows-874", "CP874"},
    {"cp1250", "CP1250"},
    {"windows-1250", "CP1250"},
    {"x-cp1250", "CP1250"},
    {"cp1251", "CP1251"},
    {"windows-1251", "CP1251"},
    {"x-cp1251", "CP1251"},
    {"ansi_x3.4-1968", "CP1252"},
    {"ascii", "CP1252"},
    {"cp1252", "CP1252"},
    {"cp819", "CP1252"},
    {"csisolatin1", "CP1252"},
    {"ibm819", "CP1252"},
    {"iso-8859-1", "CP1252"},
    {"iso-ir-100", "CP1252"},
    {"iso8859-1", "CP1252"},
    {"iso88591", "CP1252"},
    {"iso_8859-1", "CP1252"},
    {"iso_8859-1:1987", "CP1252"},
    {"l1", "CP1252"},
    {"latin1", "CP1252"},
    {"us-ascii", "CP1252"},
    {"windows-1252", "CP1252"},
    {"x-cp1252", "CP1252"},
    {"cp1253", "CP1253"},
    {"windows-1253", "CP1253"},
    {"x-cp1253", "CP1253"},
    {"cp1254", "CP1254"},
    {"csisolatin5", "CP1254"},
    {"iso-8859-9", "CP1254"},
    {"iso-ir-148", "CP1254"},
    {"iso8859-9", "CP1254"},
    {"iso88599", "CP1254"},
    {"iso_8859-9", "CP1254"},
    {"iso_8859-9:1989", "CP1254"},
    {"l5", "CP1254"},
    {"latin5", "CP1254"},
    {"windows-1254", "CP1254"},
    {"x-cp1254", "CP1254"},
    {"cp1255", "CP1255"},
    {"windows-1255", "CP1255"},
    {"x-cp1255", "CP1255"},
    {"cp1256", "CP1256"},
    {"windows-1256", "CP1256"},
    {"x-cp1256", "CP1256"},
    {"cp1257", "CP1257"},
    {"windows-1257", "CP1257"},
    {"x-cp1257", "CP1257"},
    {"cp1258", "CP1258"},
    {"windows-1258", "CP1258"},
    {"x-cp1258", "CP1258"},
});

using Ascii::IsSpace;
using Ascii::StartsWithNoCase;
using Ascii::ToLower;

const char* EncodingOfLabel(std::string_view label)
{
    while (!label.empty() && IsSpace(label.front()))
        label.remove_prefix(1);
    while (!label.empty() && IsSpace(label.back()))
        label.remove_suffix(1);
    for (const Label& known : Labels) {
        if (known.name.size() == label.size() && StartsWithNoCase(label, known.name))
            return known.encoding;
    }
    return nullptr;
}

// The value after "charset=" in a Content-Type header or a meta content attribute.
std::string_view CharsetParameter(std::string_view text)
{
    for (std::size_t at = 0; at + 7 <= text.size(); ++at) {
        if (!StartsWithNoCase(text.substr(at), "charset"))
            continue;
        std::size_t i = at + 7;
        while (i < text.size() && IsSpace(text[i]))
            ++i;
        if (i >= text.size() || text[i] != '=')
            continue;
        ++i;
        while (i < text.size() && IsSpace(text[i]))
            ++i;
        if (i < text.size() && (text[i] == '"' || text[i] == '\'')) {
            const char quote = text[i++];
            const auto end = text.find(quote, i);
            if (end == std::string_view::npos)
                return {};
            return text.substr(i, end - i);
        }
        std::size_t end = i;
        while (end < text.size() && !IsSpace(text[end]) && text[end] != ';')
            ++end;
        return text.substr(i, end - i);
    }
    return {};
}

// Reads tag attributes from `text` at `i`, one per call, stopping at '>'.
class AttributeReader
{
public:
    AttributeReader(std::string_view text, std::size_t& i) : text_(text), i_(i) {}

    bool Next(std::string& name, std::string_view& value)
    {
        while (i_ < text_.size() && (IsSpace(text_[i_]) || text_[i_] == '/'))
            ++i_;
        if (i_ >= text_.size() || text_[i_] == '>')
            return false;
        name.clear();
        value = {};
        while (i_ < text_.size() && text_[i_] != '=' && text_[i_] != '>' && text_[i_] != '/' &&
               !IsSpace(text_[i_]))
            name += ToLower(text_[i_++]);
        while (i_ < text_.size() && IsSpace(text_[i_]))
            ++i_;
        if (i_ >= text_.size() || text_[i_] != '=')
            return true;
        ++i_;
        while (i_ < text_.size() && IsSpace(text_[i_]))
            ++i_;
        if (i_ < text_.size() && (text_[i_] == '"' || text_[i_] == '\'')) {
            const char quote = text_[i_++];
            const std::size_t start = i_;
            while (i_ < text_.size() && text_[i_] != quote)
                ++i_;
            value = text_.substr(start, i_ - start);
            if (i_ < text_.size())
                ++i_;
            return true;
        }
        const std::size_t start = i_;
        while (i_ < text_.size() && text_[i_] != '>' && !IsSpace(text_[i_]))
            ++i_;
        value = text_.substr(start, i_ - start);
        return true;
    }

private:
    std::string_view text_;
    std::size_t& i_;
};

const char* MetaEncoding(std::string_view text, std::size_t& i)
{
    bool gotPragma = false;
    bool needPragma = false;
    const char* encoding = nullptr;
    std::string name;
    std::string_view value;
    AttributeReader attributes(text, i);
    while (attributes.Next(name, value)) {
        if (name == "http-equiv") {
            gotPragma =
                gotPragma || (value.size() == 12 && StartsWithNoCase(value, "content-type"));
        } else if (name == "content" && !encoding) {
            encoding = EncodingOfLabel(CharsetParameter(value));
            needPragma = encoding != nullptr;
        } else if (name == "charset" && !encoding) {
            encoding = EncodingOfLabel(value);
            needPragma = false;
        }
    }
    // A tag the page never closes declares nothing.
    if (i >= text.size() || !encoding || (needPragma && !gotPragma))
        return nullptr;
    // A page that calls itself UTF-16 in ASCII bytes cannot be UTF-16.
    if (std::string_view(encoding).starts_with("UTF-16"))
        return "UTF-8";
    return encoding;
}

// Moves `i` past the comment that starts there; false when the comment never ends.
bool SkipComment(std::string_view text, std::size_t& i)
{
    const auto end = text.find("-->", i + 4);
    if (end == std::string_view::npos)
        return false;
    i = end + 3;
    return true;
}

// Moves `i` past the next '>'; false when there is none.
bool SkipPastTagEnd(std::string_view text, std::size_t& i)
{
    const auto end = text.find('>', i + 1);
    if (end == std::string_view::npos)
        return false;
    i = end + 1;
    return true;
}

// Moves `i` over the attributes of the tag it stands in, to its '>' or the end of `text`.
void SkipAttributes(std::string_view text, std::size_t& i)
{
    std::string name;
    std::string_view value;
    AttributeReader attributes(text, i);
    while (attributes.Next(name, value)) {
    }
}

// The encoding a <meta> near the start of the page declares, skipping comments and other tags.
const char* DeclaredInMeta(std::string_view body)
{
    const std::string_view text = body.substr(0, PrescanLength);
    std::size_t i = 0;
    while (i < text.size()) {
        const std::string_view rest = text.substr(i);
        if (rest.starts_with("<!--")) {
            if (!SkipComment(text, i))
                return nullptr;
        } else if (StartsWithNoCase(rest, "<meta") && rest.size() > 5 &&
                   (IsSpace(rest[5]) || rest[5] == '/')) {
            i += 6;
            if (const char* encoding = MetaEncoding(text, i))
                return encoding;
        } else if (rest.size() > 1 && rest[0] == '<' &&
                   (Ascii::IsAlpha(rest[1]) ||
                    (rest[1] == '/' && rest.size() > 2 && Ascii::IsAlpha(rest[2])))) {
            while (i < text.size() && !IsSpace(text[i]) && text[i] != '>')
                ++i;
            SkipAttributes(text, i);
        } else if (rest.starts_with("<!") || rest.starts_with("</") || rest.starts_with("<?")) {
            if (!SkipPastTagEnd(text, i))
                return nullptr;
        } else {
            ++i;
        }
    }
    return nullptr;
}

// Tags of the head section, after which a late declaration still counts.
bool BelongsInHead(std::string_view name, bool endTag)
{
    static constexpr std::string_view Names[] = {"script", "noscript", "style", "link",
                                                 "meta",   "object",   "title", "base"};
    return std::find(std::begin(Names), std::end(Names), name) != std::end(Names) ||
           (!endTag && (name == "html" || name == "head"));
}

// Elements whose content is text, not markup, up to their end tag.
bool HoldsRawText(std::string_view name)
{
    return name == "script" || name == "style" || name == "title" || name == "noscript";
}

// The encoding a <meta> declares anywhere in the head section, as a browser still acts on one
// found past the first 1,024 bytes: the scan stops at the first tag that starts the body, and
// the text of scripts and styles is not taken for markup.
const char* DeclaredInHead(std::string_view body)
{
    std::size_t i = 0;
    while ((i = body.find('<', i)) != std::string_view::npos) {
        const std::string_view rest = body.substr(i);
        if (rest.starts_with("<!--")) {
            if (!SkipComment(body, i))
                return nullptr;
            continue;
        }
        const bool endTag = rest.starts_with("</");
        const std::size_t nameStart = i + (endTag ? 2 : 1);
        if (nameStart >= body.size() || !Ascii::IsAlpha(body[nameStart])) {
            if (rest.starts_with("<!") || rest.starts_with("<?") || endTag) {
                if (!SkipPastTagEnd(body, i))
                    return nullptr;
            } else {
                ++i;
            }
            continue;
        }
        std::string name;
        for (i = nameStart;
             i < body.size() && !IsSpace(body[i]) && body[i] != '/' && body[i] != '>'; ++i)
            name += ToLower(body[i]);
        if (!BelongsInHead(name, endTag))
            return nullptr;
        if (name == "meta" && !endTag) {
            if (const char* encoding = MetaEncoding(body, i))
                return encoding;
            continue;
        }
        SkipAttributes(body, i);
        if (!endTag && HoldsRawText(name)) {
            // Skip to the element's end tag, whatever case it is written in.
            const std::string closing = "</" + name;
            while ((i = body.find("</", i)) != std::string_view::npos &&
                   !StartsWithNoCase(body.substr(i), closing))
                i += 2;
            if (i == std::string_view::npos)
                return nullptr;
        }
    }
    return nullptr;
}

std::optional<std::u16string> DecodeByOrderMark(std::string_view body)
{
    if (body.starts_with("\xEF\xBB\xBF"))
        return DecodeAs(body.substr(3), "UTF-8");
    if (body.starts_with("\xFE\xFF"))
        return DecodeAs(body.substr(2), "UTF-16BE");
    if (body.starts_with("\xFF\xFE"))
        return DecodeAs(body.substr(2), "UTF-16LE");
    return std::nullopt;
}

} // namespace

std::u16string DecodePage(std::string_view body, std::string_view contentType)
{
    if (auto text = DecodeByOrderMark(body))
        return std::move(*text);
    if (const char* declared = EncodingOfLabel(CharsetParameter(contentType))) {
        if (auto text = DecodeAs(body, declared))
            return std::move(*text);
    }
    const char* declared = DeclaredInMeta(body);
    if (!declared)
        declared = DeclaredInHead(body);
    if (declared) {
        if (auto text = DecodeAs(body, declared))
            return std::move(*text);
    }
    return DecodeUndeclared(body);
}

} // namespace GetLinks
