// The encodings and labels of the Encoding Standard, and the decoders of the encodings that are
// not Chinese, Japanese or Korean.

#include "Encodings.h"

#include "Ascii.h"
#include "Decoders.h"

#include <algorithm>
#include <array>

namespace GetLinks {

namespace {

struct EncodingLabel
{
    std::string_view label;
    std::string_view encoding;
};

// Code points for the bytes 0x80 to 0xFF, 0 where a byte has none.
struct SingleByteIndex
{
    std::string_view encoding;
    std::array<char16_t, 128> codePoints;
};

#include "EncodingLabels.inc"

using Decoders::Put;

constexpr char16_t Replacement = 0xFFFD;

// Writes the text of the UTF-8 `bytes` from `out` on, each maximal subpart of a sequence that
// makes no character as one U+FFFD. With `strict`, stops at such a sequence and gives nullptr,
// though a sequence merely cut off by the end still counts.
char16_t* DecodeUtf8(std::string_view bytes, char16_t* out, bool strict)
{
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    std::size_t i = 0;
    while (i < size) {
        if (in[i] < 0x80) {
            const std::size_t ascii = Decoders::WidenAscii(in + i, size - i, out);
            out += ascii;
            i += ascii;
            continue;
        }
        const unsigned lead = in[i++];
        std::size_t needed = 0;
        unsigned lower = 0x80, upper = 0xBF;
        char32_t codePoint = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            needed = 1;
            codePoint = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            lower = lead == 0xE0 ? 0xA0 : 0x80;
            upper = lead == 0xED ? 0x9F : 0xBF;
            needed = 2;
            codePoint = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            lower = lead == 0xF0 ? 0x90 : 0x80;
            upper = lead == 0xF4 ? 0x8F : 0xBF;
            needed = 3;
            codePoint = lead & 0x07;
        } else {
            if (strict)
                return nullptr;
            *out++ = Replacement;
            continue;
        }
        // The continuation bytes; the first one out of range ends the subpart and is read again.
        for (; needed > 0 && i < size && in[i] >= lower && in[i] <= upper; --needed, ++i) {
            codePoint = codePoint << 6 | (in[i] & 0x3F);
            lower = 0x80;
            upper = 0xBF;
        }
        if (needed == 0) {
            out = Put(out, codePoint);
        } else {
            if (strict && i < size)
                return nullptr;
            *out++ = Replacement;
        }
    }
    return out;
}

char16_t* DecodeUtf16(std::string_view bytes, char16_t* out, bool bigEndian)
{
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t pairs = bytes.size() / 2;
    char16_t leadSurrogate = 0;
    for (std::size_t i = 0; i < pairs; ++i) {
        const unsigned first = in[2 * i], second = in[2 * i + 1];
        const auto unit =
            static_cast<char16_t>(bigEndian ? first << 8 | second : second << 8 | first);
        const bool isLead = unit >= 0xD800 && unit <= 0xDBFF;
        const bool isTrail = unit >= 0xDC00 && unit <= 0xDFFF;
        if (leadSurrogate != 0) {
            if (isTrail) {
                *out++ = leadSurrogate;
                *out++ = unit;
                leadSurrogate = 0;
                continue;
            }
            // A lead surrogate alone; this unit is read again.
            *out++ = Replacement;
            leadSurrogate = 0;
        }
        if (isLead)
            leadSurrogate = unit;
        else
            *out++ = isTrail ? Replacement : unit;
    }
    // A lone surrogate or a lone byte at the end, one U+FFFD for both.
    if (leadSurrogate != 0 || bytes.size() % 2 != 0)
        *out++ = Replacement;
    return out;
}

char16_t* DecodeSingleByte(std::string_view bytes, char16_t* out,
                           const std::array<char16_t, 128>& codePoints)
{
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80)
            *out++ = byte;
        else
            *out++ = codePoints[byte - 0x80] ? codePoints[byte - 0x80] : Replacement;
    }
    return out;
}

char16_t* DecodeUserDefined(std::string_view bytes, char16_t* out)
{
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        *out++ = byte < 0x80 ? byte : static_cast<char16_t>(0xF780 + byte - 0x80);
    }
    return out;
}

// The decoder of `encoding` writing from `out` on, or nullptr for a name no encoding has.
char16_t* DecodeInto(std::string_view bytes, std::string_view encoding, char16_t* out)
{
    using namespace Decoders;
    if (encoding == "UTF-8")
        return DecodeUtf8(bytes, out, false);
    if (encoding == "GBK" || encoding == "gb18030")
        return DecodeGb18030(bytes, out);
    if (encoding == "Big5")
        return DecodeBig5(bytes, out);
    if (encoding == "EUC-JP")
        return DecodeEucJp(bytes, out);
    if (encoding == "ISO-2022-JP")
        return DecodeIso2022Jp(bytes, out);
    if (encoding == "Shift_JIS")
        return DecodeShiftJis(bytes, out);
    if (encoding == "EUC-KR")
        return DecodeEucKr(bytes, out);
    if (encoding == "UTF-16BE" || encoding == "UTF-16LE")
        return DecodeUtf16(bytes, out, encoding == "UTF-16BE");
    if (encoding == "x-user-defined")
        return DecodeUserDefined(bytes, out);
    if (encoding == "replacement") {
        // Encodings whose bytes could pass for ASCII and hide markup: nothing of them is shown.
        if (!bytes.empty())
            *out++ = Replacement;
        return out;
    }
    for (const SingleByteIndex& index : SingleByteIndexes) {
        if (index.encoding == encoding)
            return DecodeSingleByte(bytes, out, index.codePoints);
    }
    return nullptr;
}

} // namespace

std::string_view FindEncoding(std::string_view label)
{
    while (!label.empty() && Ascii::IsSpace(label.front()))
        label.remove_prefix(1);
    while (!label.empty() && Ascii::IsSpace(label.back()))
        label.remove_suffix(1);
    for (const EncodingLabel& known : Labels) {
        if (Ascii::EqualsNoCase(label, known.label))
            return known.encoding;
    }
    return {};
}

std::optional<std::u16string> Decode(std::string_view bytes, std::string_view encoding)
{
    // Every decoder writes at most one unit per byte, and the replacement decoder one in all.
    std::u16string text(std::max<std::size_t>(bytes.size(), 1), u'\0');
    const char16_t* end = DecodeInto(bytes, encoding, text.data());
    if (!end)
        return std::nullopt;
    text.resize(static_cast<std::size_t>(end - text.data()));
    return text;
}

std::u16string DecodeUndeclared(std::string_view bytes)
{
    std::u16string text(bytes.size(), u'\0');
    const char16_t* end = DecodeUtf8(bytes, text.data(), true);
    if (!end) {
        // Both read ASCII alike, so gb18030 starts where the first byte beyond ASCII stands.
        const auto ascii = static_cast<std::size_t>(
            std::find_if(bytes.begin(), bytes.end(),
                         [](char c) { return static_cast<unsigned char>(c) >= 0x80; }) -
            bytes.begin());
        end = Decoders::DecodeGb18030(bytes.substr(ascii), text.data() + ascii);
    }
    text.resize(static_cast<std::size_t>(end - text.data()));
    return text;
}

} // namespace GetLinks
