// HTML character references, decoded as a browser decodes them in text.

#include "CharacterReferences.h"

#include "Ascii.h"
#include "Unicode.h"

#include <algorithm>
#include <array>

namespace GetLinks {

namespace {

struct NamedReference
{
    std::string_view name;
    char32_t first;
    char32_t second;
};

// Must be sorted by name in byte order, upper case before lower, because FindNamed searches it by
// halves. Names leave out the '&' but include the ';' where they have one.
constexpr NamedReference NamedReferences[] = {
#include "CharacterReferenceTable.inc"
};

// Caps the text DecodeNamed collects, ';' included; a longer table name could never match.
constexpr std::size_t LongestName = 32;

// What browsers make of the numbers 0x80-0x9F, which pages mean as windows-1252.
constexpr std::array<char16_t, 32> C1Replacements = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

const NamedReference* FindNamed(std::string_view name)
{
    const auto* end = std::end(NamedReferences);
    const auto* found = std::lower_bound(
        std::begin(NamedReferences), end, name,
        [](const NamedReference& entry, std::string_view key) { return entry.name < key; });
    return found != end && found->name == name ? found : nullptr;
}

// Decodes "&#...;" starting at text[i] == '&'. Returns the length read, or 0 when it is not one.
std::size_t DecodeNumeric(std::u16string_view text, std::size_t i, std::u16string& out)
{
    std::size_t at = i + 2;
    const bool hex = at < text.size() && (text[at] == u'x' || text[at] == u'X');
    if (hex)
        ++at;
    const std::size_t digitsStart = at;
    char32_t value = 0;
    for (; at < text.size(); ++at) {
        const int digit =
            hex ? Ascii::HexValue(text[at]) : (Ascii::IsDigit(text[at]) ? text[at] - u'0' : -1);
        if (digit < 0)
            break;
        // Capping one past the last code point keeps any number of digits from overflowing: the
        // next step reaches at most 0x110000 * 16 + 15, which fits 32 bits. A capped value stays
        // out of range and ends as U+FFFD.
        value =
            std::min<char32_t>(value * (hex ? 16 : 10) + static_cast<char32_t>(digit), 0x110000);
    }
    // "&#;" and "&#x" have no digits. Nothing has been written to `out`, so the caller can keep
    // the text as it stands.
    if (at == digitsStart)
        return 0;
    // The ';' is optional: "&#65;" reads five units, "&#65 " four.
    if (at < text.size() && text[at] == u';')
        ++at;
    // Range errors are settled first, then the windows-1252 numbers: "&#128;" is 0x80, entry 0,
    // and becomes U+20AC.
    if (value == 0 || value > 0x10FFFF || Unicode::IsSurrogate(value))
        value = Unicode::ReplacementCharacter;
    else if (value >= 0x80 && value <= 0x9F)
        value = C1Replacements[value - 0x80];
    Unicode::AppendUtf16(out, value);
    return at - i;
}

// Decodes "&name;" starting at text[i] == '&' by the longest name that matches. Returns the
// length read, or 0 when no name matches.
std::size_t DecodeNamed(std::u16string_view text, std::size_t i, std::u16string& out,
                        bool inAttributeValue)
{
    std::string candidate;
    for (std::size_t at = i + 1; at < text.size() && candidate.size() < LongestName; ++at) {
        if (!Ascii::IsAlnum(text[at]) && text[at] != u';')
            break;
        candidate += static_cast<char>(text[at]);
        if (text[at] == u';')
            break;
    }
    // Shortens the candidate from its end until a name fits: "&notit;" tries "notit;", "notit" and
    // so on down to "not", returns 4 and leaves "it;" as text.
    for (std::size_t length = candidate.size(); length > 0; --length) {
        const std::string_view name(candidate.data(), length);
        const NamedReference* found = FindNamed(name);
        if (!found)
            continue;
        // In an attribute, "&copy=2" is part of an address, not a reference without its ';'.
        const std::size_t next = i + 1 + length;
        // Returns at once instead of trying shorter names, so the whole reference stays as
        // written. The unit after the name is taken from `text`, as `candidate` may have ended at
        // its cap.
        if (inAttributeValue && name.back() != ';' && next < text.size() &&
            (Ascii::IsAlnum(text[next]) || text[next] == u'='))
            return 0;
        Unicode::AppendUtf16(out, found->first);
        if (found->second != 0)
            Unicode::AppendUtf16(out, found->second);
        return 1 + length;
    }
    return 0;
}

} // namespace

// Goes over the input once and never rereads its output, so "&amp;lt;" gives "&lt;" and not "<".
std::u16string DecodeCharacterReferences(std::u16string_view text, bool inAttributeValue)
{
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t amp = text.find(u'&', i);
        out.append(text.substr(i, amp == std::u16string_view::npos ? amp : amp - i));
        if (amp == std::u16string_view::npos)
            break;
        i = amp;
        const bool numeric = i + 1 < text.size() && text[i + 1] == u'#';
        // Both decoders append to `out` themselves and return the units read; 0 means they
        // appended nothing.
        const std::size_t read =
            numeric ? DecodeNumeric(text, i, out) : DecodeNamed(text, i, out, inAttributeValue);
        if (read == 0) {
            // Steps over the '&' alone, so what follows can still begin a reference: "&&lt;" gives
            // "&<".
            out += u'&';
            i += 1;
        } else {
            i += read;
        }
    }
    return out;
}

} // namespace GetLinks
