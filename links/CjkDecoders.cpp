// The Chinese, Japanese and Korean decoders, each the Encoding Standard's algorithm read one byte
// at a time. "Prepend" in the Standard, handing bytes back to be read again, is a step back in
// the input here: the bytes handed back are always the ones just read.

#include "Decoders.h"

#include <algorithm>
#include <cstdint>
#include <optional>

namespace GetLinks::Decoders {

namespace {

struct Gb18030Range
{
    std::uint32_t pointer;
    char32_t codePoint;
};

#include "EncodingIndexes.inc"

constexpr char16_t Replacement = 0xFFFD;

bool IsBetween(std::size_t value, std::size_t low, std::size_t high)
{
    return value >= low && value <= high;
}

// The code point at `pointer` of an index, or 0 when it has none.
template <typename Point, std::size_t Size>
char32_t LookUp(const Point (&index)[Size], std::size_t pointer)
{
    return pointer < Size ? index[pointer] : 0;
}

// The four-byte area of gb18030, by ranges; 0 where it has no code point.
char32_t LookUpGb18030Range(std::uint32_t pointer)
{
    if ((pointer > 39419 && pointer < 189000) || pointer > 1237575)
        return 0;
    if (pointer == 7457)
        return 0xE7C7;
    const auto next = std::upper_bound(
        std::begin(Gb18030Ranges), std::end(Gb18030Ranges), pointer,
        [](std::uint32_t value, const Gb18030Range& range) { return value < range.pointer; });
    const Gb18030Range& range = *(next - 1);
    return range.codePoint + (pointer - range.pointer);
}

// What a lead byte and the byte after it make: a character, written up to `end`; a longer
// sequence, still under way with `lead` pending; or, with neither, no character.
struct Trail
{
    char16_t* end = nullptr;
    unsigned lead = 0;
};

// `codePoint` written at `out`, or no character when it is 0.
Trail Character(char16_t* out, char32_t codePoint)
{
    return codePoint ? Trail{Put(out, codePoint)} : Trail{};
}

// The steps the lead-and-trail decoders share. With no lead pending, `single(byte, out)` writes
// what the byte makes alone and gives the new end, or nullptr when the byte leads a sequence; with
// one, `pair(lead, byte, out)` gives a Trail. A sequence that makes no character is one U+FFFD,
// and an ASCII byte that ended it is read again; one cut off by the end of the input is one U+FFFD.
template <typename Single, typename Pair>
char16_t* DecodeLeadsAndTrails(std::string_view bytes, char16_t* out, Single single, Pair pair)
{
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    unsigned lead = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const unsigned byte = in[i];
        if (lead == 0) {
            if (char16_t* const end = single(byte, out))
                out = end;
            else
                lead = byte;
            continue;
        }
        const Trail trail = pair(lead, byte, out);
        lead = trail.lead;
        if (trail.end) {
            out = trail.end;
        } else if (lead == 0) {
            *out++ = Replacement;
            if (byte < 0x80)
                --i;
        }
    }
    if (lead != 0)
        *out++ = Replacement;
    return out;
}

// A byte alone in Big5 and EUC-KR: ASCII as itself, 0x81 to 0xFE a lead, the rest no character.
char16_t* AsciiOrLead(unsigned byte, char16_t* out)
{
    if (IsBetween(byte, 0x81, 0xFE))
        return nullptr;
    *out++ = byte < 0x80 ? static_cast<char16_t>(byte) : Replacement;
    return out;
}

} // namespace

char16_t* DecodeGb18030(std::string_view bytes, char16_t* out)
{
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    unsigned first = 0, second = 0, third = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned byte = in[i];
        if (third != 0) {
            if (!IsBetween(byte, 0x30, 0x39)) {
                // The second, third and this byte are read again.
                *out++ = Replacement;
                first = second = third = 0;
                i -= 3;
                continue;
            }
            const char32_t codePoint = LookUpGb18030Range(
                (((first - 0x81) * 10 + second - 0x30) * 126 + third - 0x81) * 10 + byte - 0x30);
            first = second = third = 0;
            if (codePoint)
                out = Put(out, codePoint);
            else
                *out++ = Replacement;
        } else if (second != 0) {
            if (IsBetween(byte, 0x81, 0xFE)) {
                third = byte;
            } else {
                *out++ = Replacement;
                first = second = 0;
                i -= 2;
            }
        } else if (first != 0) {
            if (IsBetween(byte, 0x30, 0x39)) {
                second = byte;
                continue;
            }
            const unsigned lead = first;
            first = 0;
            char32_t codePoint = 0;
            if (IsBetween(byte, 0x40, 0x7E) || IsBetween(byte, 0x80, 0xFE))
                codePoint =
                    LookUp(Gb18030Index, (lead - 0x81) * 190 + byte - (byte < 0x7F ? 0x40 : 0x41));
            if (codePoint) {
                out = Put(out, codePoint);
            } else {
                *out++ = Replacement;
                if (byte < 0x80)
                    --i;
            }
        } else if (byte < 0x80) {
            const std::size_t ascii = WidenAscii(in + i, size - i, out);
            out += ascii;
            i += ascii - 1;
        } else if (byte == 0x80) {
            *out++ = u'\u20AC';
        } else if (byte == 0xFF) {
            *out++ = Replacement;
        } else {
            first = byte;
        }
    }
    if (first != 0)
        *out++ = Replacement;
    return out;
}

char16_t* DecodeBig5(std::string_view bytes, char16_t* out)
{
    return DecodeLeadsAndTrails(
        bytes, out, AsciiOrLead, [](unsigned lead, unsigned byte, char16_t* out) -> Trail {
            std::size_t pointer = SIZE_MAX;
            if (IsBetween(byte, 0x40, 0x7E) || IsBetween(byte, 0xA1, 0xFE))
                pointer = (lead - 0x81) * 157 + byte - (byte < 0x7F ? 0x40 : 0x62);
            // Four pointers stand for a letter with a combining mark.
            const char32_t base = pointer == 1133 || pointer == 1135   ? 0x00CA
                                  : pointer == 1164 || pointer == 1166 ? 0x00EA
                                                                       : 0;
            if (!base)
                return Character(out, LookUp(Big5Index, pointer));
            *out++ = static_cast<char16_t>(base);
            *out++ = pointer == 1133 || pointer == 1164 ? u'\u0304' : u'\u030C';
            return {out};
        });
}

// A lead of 0x8F and a second byte lead on to a JIS X 0212 character: both are kept pending as
// one lead above 0xFF.
char16_t* DecodeEucJp(std::string_view bytes, char16_t* out)
{
    const auto single = [](unsigned byte, char16_t* out) -> char16_t* {
        if (byte == 0x8E || byte == 0x8F || IsBetween(byte, 0xA1, 0xFE))
            return nullptr;
        *out++ = byte < 0x80 ? static_cast<char16_t>(byte) : Replacement;
        return out;
    };
    return DecodeLeadsAndTrails(
        bytes, out, single, [](unsigned lead, unsigned byte, char16_t* out) -> Trail {
            if (lead == 0x8E && IsBetween(byte, 0xA1, 0xDF)) {
                *out++ = static_cast<char16_t>(0xFF61 - 0xA1 + byte);
                return {out};
            }
            if (lead == 0x8F && IsBetween(byte, 0xA1, 0xFE))
                return {nullptr, 0x8F00 | byte};
            const bool jis0212 = lead > 0xFF;
            lead &= 0xFF;
            if (!IsBetween(lead, 0xA1, 0xFE) || !IsBetween(byte, 0xA1, 0xFE))
                return {};
            const std::size_t pointer = (lead - 0xA1) * 94 + byte - 0xA1;
            return Character(out, jis0212 ? LookUp(Jis0212Index, pointer)
                                          : LookUp(Jis0208Index, pointer));
        });
}

char16_t* DecodeIso2022Jp(std::string_view bytes, char16_t* out)
{
    enum class State
    {
        Ascii,
        Roman,
        Katakana,
        LeadByte,
        TrailByte,
        EscapeStart,
        Escape
    };
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    State state = State::Ascii;
    State outputState = State::Ascii;
    unsigned lead = 0;
    bool output = false; // whether anything came out since the last escape sequence
    const auto error = [&] {
        *out++ = Replacement;
        return out;
    };
    // One step past the end stands for the end of the input, which some states still answer.
    for (std::size_t i = 0; i <= bytes.size(); ++i) {
        const bool end = i == bytes.size();
        const unsigned byte = end ? 0 : in[i];
        switch (state) {
        case State::Ascii:
        case State::Roman:
        case State::Katakana:
        case State::LeadByte:
            if (end)
                return out;
            if (byte == 0x1B) {
                state = State::EscapeStart;
                continue;
            }
            output = false;
            if (state == State::Ascii && byte < 0x80 && byte != 0x0E && byte != 0x0F)
                *out++ = static_cast<char16_t>(byte);
            else if (state == State::Roman && byte < 0x80 && byte != 0x0E && byte != 0x0F)
                *out++ = byte == 0x5C   ? u'\u00A5'
                         : byte == 0x7E ? u'\u203E'
                                        : static_cast<char16_t>(byte);
            else if (state == State::Katakana && IsBetween(byte, 0x21, 0x5F))
                *out++ = static_cast<char16_t>(0xFF61 - 0x21 + byte);
            else if (state == State::LeadByte && IsBetween(byte, 0x21, 0x7E))
                lead = byte, state = State::TrailByte;
            else
                error();
            break;
        case State::TrailByte:
            if (end) {
                error();
                return out;
            }
            if (byte == 0x1B) {
                state = State::EscapeStart;
                error();
                continue;
            }
            state = State::LeadByte;
            if (IsBetween(byte, 0x21, 0x7E)) {
                if (const char32_t codePoint =
                        LookUp(Jis0208Index, (lead - 0x21) * 94 + byte - 0x21))
                    out = Put(out, codePoint);
                else
                    error();
            } else {
                error();
            }
            break;
        case State::EscapeStart:
            if (!end && (byte == 0x24 || byte == 0x28)) {
                lead = byte;
                state = State::Escape;
                continue;
            }
            // This byte is read again in the state before the escape.
            output = false;
            state = outputState;
            error();
            --i;
            break;
        case State::Escape: {
            const unsigned escapeLead = lead;
            lead = 0;
            std::optional<State> next;
            if (escapeLead == 0x28 && byte == 0x42)
                next = State::Ascii;
            else if (escapeLead == 0x28 && byte == 0x4A)
                next = State::Roman;
            else if (escapeLead == 0x28 && byte == 0x49)
                next = State::Katakana;
            else if (escapeLead == 0x24 && (byte == 0x40 || byte == 0x42))
                next = State::LeadByte;
            if (!end && next) {
                state = outputState = *next;
                // Two escape sequences in a row show as an error.
                if (output)
                    error();
                output = true;
                continue;
            }
            // The escape's second byte, and this one, are read again.
            output = false;
            state = outputState;
            error();
            i -= 2;
            break;
        }
        }
    }
    return out;
}

char16_t* DecodeShiftJis(std::string_view bytes, char16_t* out)
{
    const auto single = [](unsigned byte, char16_t* out) -> char16_t* {
        if (IsBetween(byte, 0x81, 0x9F) || IsBetween(byte, 0xE0, 0xFC))
            return nullptr;
        if (byte <= 0x80)
            *out++ = static_cast<char16_t>(byte);
        else if (IsBetween(byte, 0xA1, 0xDF))
            *out++ = static_cast<char16_t>(0xFF61 - 0xA1 + byte);
        else
            *out++ = Replacement;
        return out;
    };
    return DecodeLeadsAndTrails(bytes, out, single,
                                [](unsigned lead, unsigned byte, char16_t* out) -> Trail {
                                    std::size_t pointer = SIZE_MAX;
                                    if (IsBetween(byte, 0x40, 0x7E) || IsBetween(byte, 0x80, 0xFC))
                                        pointer = (lead - (lead < 0xA0 ? 0x81 : 0xC1)) * 188 +
                                                  byte - (byte < 0x7F ? 0x40 : 0x41);
                                    if (!IsBetween(pointer, 8836, 10715))
                                        return Character(out, LookUp(Jis0208Index, pointer));
                                    // The user-defined area.
                                    *out++ = static_cast<char16_t>(0xE000 - 8836 + pointer);
                                    return {out};
                                });
}

char16_t* DecodeEucKr(std::string_view bytes, char16_t* out)
{
    return DecodeLeadsAndTrails(
        bytes, out, AsciiOrLead, [](unsigned lead, unsigned byte, char16_t* out) -> Trail {
            return Character(out, IsBetween(byte, 0x41, 0xFE)
                                      ? LookUp(EucKrIndex, (lead - 0x81) * 190 + byte - 0x41)
                                      : 0);
        });
}

} // namespace GetLinks::Decoders
