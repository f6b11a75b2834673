// Turning a response body into text the way a browser picks its encoding.

#include "PageDecoding.h"

#include "Ascii.h"
#include "Encodings.h"

#include <algorithm>
#include <optional>
#include <string>

namespace GetLinks {

namespace {

constexpr std::size_t PrescanLength = 1024;

using Ascii::IsSpace;
using Ascii::StartsWithNoCase;
using Ascii::ToLower;

// The value after "charset=" in a Content-Type header or a meta content attribute.
std::string_view FindCharsetParameter(std::string_view text)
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

// The encoding a <meta> declares, read from `i` just past its name; empty when none.
std::string_view ReadMetaEncoding(std::string_view text, std::size_t& i)
{
    bool gotPragma = false;
    bool needPragma = false;
    std::string_view encoding;
    std::string name;
    std::string_view value;
    AttributeReader attributes(text, i);
    while (attributes.Next(name, value)) {
        if (name == "http-equiv") {
            gotPragma =
                gotPragma || (value.size() == 12 && StartsWithNoCase(value, "content-type"));
        } else if (name == "content" && encoding.empty()) {
            encoding = FindEncoding(FindCharsetParameter(value));
            needPragma = !encoding.empty();
        } else if (name == "charset" && encoding.empty()) {
            encoding = FindEncoding(value);
            needPragma = false;
        }
    }
    // A tag the page never closes declares nothing.
    if (i >= text.size() || (needPragma && !gotPragma))
        return {};
    // A page that calls itself UTF-16 in ASCII bytes cannot be UTF-16, and browsers read the
    // bytes a page calls x-user-defined as windows-1252 (only the header's label decodes so).
    if (encoding.starts_with("UTF-16"))
        return "UTF-8";
    if (encoding == "x-user-defined")
        return "windows-1252";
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
std::string_view FindDeclarationInMeta(std::string_view body)
{
    const std::string_view text = body.substr(0, PrescanLength);
    std::size_t i = 0;
    while (i < text.size()) {
        const std::string_view rest = text.substr(i);
        if (rest.starts_with("<!--")) {
            if (!SkipComment(text, i))
                return {};
        } else if (StartsWithNoCase(rest, "<meta") && rest.size() > 5 &&
                   (IsSpace(rest[5]) || rest[5] == '/')) {
            i += 6;
            if (const auto encoding = ReadMetaEncoding(text, i); !encoding.empty())
                return encoding;
        } else if (rest.size() > 1 && rest[0] == '<' &&
                   (Ascii::IsAlpha(rest[1]) ||
                    (rest[1] == '/' && rest.size() > 2 && Ascii::IsAlpha(rest[2])))) {
            while (i < text.size() && !IsSpace(text[i]) && text[i] != '>')
                ++i;
            SkipAttributes(text, i);
        } else if (rest.starts_with("<!") || rest.starts_with("</") || rest.starts_with("<?")) {
            if (!SkipPastTagEnd(text, i))
                return {};
        } else {
            ++i;
        }
    }
    return {};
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
std::string_view FindDeclarationInHead(std::string_view body)
{
    std::size_t i = 0;
    while ((i = body.find('<', i)) != std::string_view::npos) {
        const std::string_view rest = body.substr(i);
        if (rest.starts_with("<!--")) {
            if (!SkipComment(body, i))
                return {};
            continue;
        }
        const bool endTag = rest.starts_with("</");
        const std::size_t nameStart = i + (endTag ? 2 : 1);
        if (nameStart >= body.size() || !Ascii::IsAlpha(body[nameStart])) {
            if (rest.starts_with("<!") || rest.starts_with("<?") || endTag) {
                if (!SkipPastTagEnd(body, i))
                    return {};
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
            return {};
        if (name == "meta" && !endTag) {
            if (const auto encoding = ReadMetaEncoding(body, i); !encoding.empty())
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
                return {};
        }
    }
    return {};
}

std::optional<std::u16string> DecodeByOrderMark(std::string_view body)
{
    if (body.starts_with("\xEF\xBB\xBF"))
        return Decode(body.substr(3), "UTF-8");
    if (body.starts_with("\xFE\xFF"))
        return Decode(body.substr(2), "UTF-16BE");
    if (body.starts_with("\xFF\xFE"))
        return Decode(body.substr(2), "UTF-16LE");
    return std::nullopt;
}

} // namespace

std::u16string DecodePage(std::string_view body, std::string_view contentType)
{
    if (auto text = DecodeByOrderMark(body))
        return std::move(*text);
    std::string_view declared = FindEncoding(FindCharsetParameter(contentType));
    if (declared.empty())
        declared = FindDeclarationInMeta(body);
    if (declared.empty())
        declared = FindDeclarationInHead(body);
    if (auto text = Decode(body, declared))
        return std::move(*text);
    return DecodeUndeclared(body);
}

} // namespace GetLinks
