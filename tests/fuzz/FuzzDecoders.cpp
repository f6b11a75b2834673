// The decoders against a second, plainer reading of the Encoding Standard: its handlers fed one
// byte at a time from an explicit queue, "prepend" putting bytes back on that queue, and the
// code points looked up in the index files as they stand. Whatever the bytes, both must give
// the same text, well-formed UTF-16 of no more units than there are bytes; and bytes that
// declare nothing read as UTF-8 when the reference finds them valid, else as gb18030.

#include "Encodings.h"
#include "FuzzInput.h"

#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

namespace {

// Lies outside 0 to 255, so it cannot be mistaken for a byte, and it fails the `In` tests here,
// whose lower bounds are zero or more.
constexpr int End = -1;
constexpr char16_t Replacement = 0xFFFD;

using Index = std::map<std::uint32_t, char32_t>;

// Reads lines of a decimal pointer followed by a hexadecimal code point, skipping blank lines and
// those starting with '#'. A file that cannot be opened stops the run, since an empty index would
// turn every lookup into an error.
Index ReadIndex(const std::string& name)
{
    std::ifstream file(std::string(VANTREL_ENCODING_DATA) + "/index-" + name + ".txt");
    FUZZ_CHECK(file);
    Index points;
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::size_t end;
        // `end` receives the position just past the decimal number; the second `stoul` skips the
        // white space there and stops after the hexadecimal digits, so trailing text on the line
        // does no harm.
        const auto pointer = static_cast<std::uint32_t>(std::stoul(line, &end));
        points[pointer] = static_cast<char32_t>(std::stoul(line.substr(end), nullptr, 16));
    }
    return points;
}

// 0 when the index has no code point for `pointer`.
char32_t Lookup(const Index& index, std::int64_t pointer)
{
    // Handlers pass -1 when the bytes form no pointer. It has to be caught before the cast, which
    // would make it 4294967295.
    if (pointer < 0)
        return 0;
    const auto found = index.find(static_cast<std::uint32_t>(pointer));
    return found == index.end() ? 0 : found->second;
}

class Queue
{
public:
    explicit Queue(const std::string& bytes) : bytes_(bytes.begin(), bytes.end()) {}

    int Read()
    {
        if (bytes_.empty())
            return End;
        // Without the cast to unsigned, byte 0xFF would come out as -1 where char is signed and
        // pass for `End`.
        const int byte = static_cast<unsigned char>(bytes_.front());
        bytes_.pop_front();
        return byte;
    }

    void Prepend(std::initializer_list<int> bytes)
    {
        // Pushes from last to first, so that the bytes are read again in the order listed: after
        // Prepend({0x30, 0x41}) the next byte is 0x30. `End` is dropped, since an empty queue
        // yields it again by itself.
        for (auto at = std::rbegin(bytes); at != std::rend(bytes); ++at) {
            if (*at != End)
                bytes_.push_front(static_cast<char>(*at));
        }
    }

private:
    std::deque<char> bytes_;
};

class Text
{
public:
    void Emit(char32_t codePoint)
    {
        if (codePoint < 0x10000) {
            text_ += static_cast<char16_t>(codePoint);
        } else {
            // A code point past 0xFFFF becomes a surrogate pair. For U+1F600 the remainder is
            // 0xF600; its upper bits, 0x3D, give D83D and its lower ten, 0x200, give DE00.
            text_ += static_cast<char16_t>(0xD800 + ((codePoint - 0x10000) >> 10));
            text_ += static_cast<char16_t>(0xDC00 + ((codePoint - 0x10000) & 0x3FF));
        }
    }
    // `atEnd` for a sequence cut off by the end of the bytes.
    void Error(bool atEnd = false)
    {
        text_ += Replacement;
        // Stays set once an error before the end has come out. The mark is written either way; the
        // flag matters where undeclared bytes are tried as UTF-8.
        errors_ = errors_ || !atEnd;
    }
    // Whether any error but one at the end came out.
    bool HadError() const { return errors_; }
    // Refers into this object, so the result of a temporary `Text` must be compared or copied
    // within the same expression, as the callers do.
    std::u16string& Result() { return text_; }

private:
    std::u16string text_;
    bool errors_ = false;
};

// A handler reads one byte (or End) and says whether it is finished.
using Handler = std::function<bool(Queue&, int, Text&)>;

// Handlers keep their state inside themselves and change it even through the const reference, so
// each run needs a newly made one.
Text Run(const std::string& bytes, const Handler& handler)
{
    Queue queue(bytes);
    Text text;
    // Once the bytes are used up, every read gives `End`. A handler holding an unfinished sequence
    // reports it and returns false, having cleared its state, and the next `End` finishes the run.
    while (!handler(queue, queue.Read(), text)) {
    }
    return text;
}

bool In(int byte, int low, int high)
{
    return byte >= low && byte <= high;
}

bool IsAscii(int byte)
{
    return In(byte, 0, 0x7F);
}

// `lower` and `upper` bound the next continuation byte. Narrowing them right after certain leads
// refuses bad sequences at their second byte, without a check on the finished code point.
Handler Utf8()
{
    return [needed = 0, seen = 0, codePoint = char32_t(0), lower = 0x80,
            upper = 0xBF](Queue& queue, int byte, Text& text) mutable {
        if (byte == End) {
            if (needed == 0)
                return true;
            needed = 0;
            text.Error(true);
            return false;
        }
        if (needed == 0) {
            if (IsAscii(byte)) {
                text.Emit(static_cast<char32_t>(byte));
            } else if (In(byte, 0xC2, 0xDF)) {
                needed = 1;
                codePoint = byte & 0x1F;
            } else if (In(byte, 0xE0, 0xEF)) {
                // After E0 a second byte below A0 would be overlong, and after ED one above 9F
                // would give a surrogate.
                lower = byte == 0xE0 ? 0xA0 : lower;
                upper = byte == 0xED ? 0x9F : upper;
                needed = 2;
                codePoint = byte & 0xF;
            } else if (In(byte, 0xF0, 0xF4)) {
                // After F0 a second byte below 90 would be overlong, and after F4 one above 8F
                // would pass U+10FFFF.
                lower = byte == 0xF0 ? 0x90 : lower;
                upper = byte == 0xF4 ? 0x8F : upper;
                needed = 3;
                codePoint = byte & 0x7;
            } else {
                text.Error();
            }
            return false;
        }
        if (!In(byte, lower, upper)) {
            codePoint = 0;
            needed = seen = 0;
            lower = 0x80;
            upper = 0xBF;
            // The byte that broke the sequence may start one of its own, so it is read again with
            // the state cleared: E2 41 gives U+FFFD and then 'A'.
            queue.Prepend({byte});
            text.Error();
            return false;
        }
        // The narrowed bounds hold for the first continuation byte alone; later ones take the full
        // 80 to BF.
        lower = 0x80;
        upper = 0xBF;
        codePoint = codePoint << 6 | (byte & 0x3F);
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 through 0x82 to 0x20AC, and
        // is emitted when `seen` reaches 2.
        if (++seen != needed)
            return false;
        text.Emit(codePoint);
        codePoint = 0;
        needed = seen = 0;
        return false;
    };
}

// Turns the pointer of a four-byte sequence into a code point by its distance from the start of
// its range. 0 means there is none, which the caller reports as an error.
char32_t Gb18030RangesCodePoint(std::int64_t pointer)
{
    static const Index ranges = ReadIndex("gb18030-ranges");
    // Pointers 39420 to 188999 lie in a gap between the ranges, and nothing follows 1237575.
    if ((pointer > 39419 && pointer < 189000) || pointer > 1237575)
        return 0;
    // This one pointer is answered apart, before the ranges are searched.
    if (pointer == 7457)
        return 0xE7C7;
    std::int64_t offset = 0;
    char32_t codePointOffset = 0;
    // The map is in ascending order, so the last assignment that takes effect is for the greatest
    // range start not beyond `pointer`.
    for (const auto& [rangePointer, rangeCodePoint] : ranges) {
        if (rangePointer <= pointer) {
            offset = rangePointer;
            codePointOffset = rangeCodePoint;
        }
    }
    return static_cast<char32_t>(codePointOffset + (pointer - offset));
}

// Holds up to three bytes of a sequence. `third` is set only after `second`, and `second` only
// after `first`; zero can mean "none" because the accepted values start at 0x30 or 0x81.
Handler Gb18030()
{
    static const Index index = ReadIndex("gb18030");
    return [first = 0, second = 0, third = 0](Queue& queue, int byte, Text& text) mutable {
        if (byte == End && first == 0 && second == 0 && third == 0)
            return true;
        if (byte == End) {
            // However many bytes are held, a cut-off sequence gives one error. With all three
            // cleared, the next `End` finishes.
            first = second = third = 0;
            text.Error();
            return false;
        }
        if (third != 0) {
            if (!In(byte, 0x30, 0x39)) {
                // Only the first byte is given up. 81 30 81 41 gives U+FFFD, then '0', then 81 41
                // is tried as a two-byte pair.
                queue.Prepend({second, third, byte});
                first = second = third = 0;
                text.Error();
                return false;
            }
            // The four bytes act as digits of a mixed-base number. 90 30 81 30 gives 15 * 12600 =
            // 189000, the first pointer past the gap.
            const char32_t codePoint = Gb18030RangesCodePoint(
                (std::int64_t(first) - 0x81) * (10 * 126 * 10) + (second - 0x30) * (10 * 126) +
                (third - 0x81) * 10 + byte - 0x30);
            first = second = third = 0;
            // A complete sequence without a code point is used up whole: one error for four bytes,
            // and nothing goes back.
            if (codePoint == 0)
                text.Error();
            else
                text.Emit(codePoint);
            return false;
        }
        if (second != 0) {
            if (In(byte, 0x81, 0xFE)) {
                third = byte;
                return false;
            }
            queue.Prepend({second, byte});
            first = second = 0;
            text.Error();
            return false;
        }
        if (first != 0) {
            if (In(byte, 0x30, 0x39)) {
                second = byte;
                return false;
            }
            // `first` is cleared before the outcomes split, so that each of them leaves the
            // handler ready for a new character.
            const int lead = first;
            first = 0;
            std::int64_t pointer = -1;
            // 0x7F is no trail byte, so those above it move down by one to keep the row unbroken:
            // 7E gives 62 and 80 gives 63, in rows of 190.
            const int offset = byte < 0x7F ? 0x40 : 0x41;
            if (In(byte, 0x40, 0x7E) || In(byte, 0x80, 0xFE))
                pointer = (lead - 0x81) * 190 + (byte - offset);
            if (const char32_t codePoint = Lookup(index, pointer)) {
                text.Emit(codePoint);
                return false;
            }
            // An ASCII byte after a bad lead keeps its own meaning: 81 3C gives U+FFFD and then
            // '<'. Other bytes are lost with the lead.
            if (IsAscii(byte))
                queue.Prepend({byte});
            text.Error();
            return false;
        }
        // A single 0x80 comes out as the euro sign and cannot be a lead; 0xFF is an error.
        if (IsAscii(byte))
            text.Emit(static_cast<char32_t>(byte));
        else if (byte == 0x80)
            text.Emit(0x20AC);
        else if (In(byte, 0x81, 0xFE))
            first = byte;
        else
            text.Error();
        return false;
    };
}

Handler Big5()
{
    static const Index index = ReadIndex("big5");
    return [lead = 0](Queue& queue, int byte, Text& text) mutable {
        if (byte == End && lead != 0) {
            lead = 0;
            text.Error();
            return false;
        }
        if (byte == End)
            return true;
        if (lead != 0) {
            const int previous = lead;
            std::int64_t pointer = -1;
            lead = 0;
            // Trail bytes come in two blocks, 40 to 7E and A1 to FE. The second offset joins them,
            // 7E giving 62 and A1 giving 63, in rows of 157.
            const int offset = byte < 0x7F ? 0x40 : 0x62;
            if (In(byte, 0x40, 0x7E) || In(byte, 0xA1, 0xFE))
                pointer = (previous - 0x81) * 157 + (byte - offset);
            // These four pointers each stand for a letter and a combining mark, which one index
            // entry cannot hold. 88 62 gives 7 * 157 + 34 = 1133, and so U+00CA U+0304. Two units
            // from two bytes still keep within the size check.
            if (pointer == 1133 || pointer == 1135 || pointer == 1164 || pointer == 1166) {
                text.Emit(pointer < 1164 ? 0xCA : 0xEA);
                text.Emit(pointer == 1133 || pointer == 1164 ? 0x304 : 0x30C);
                return false;
            }
            if (const char32_t codePoint = Lookup(index, pointer)) {
                text.Emit(codePoint);
                return false;
            }
            // Reached by an ASCII byte that is no trail byte as well as by one whose pair has no
            // entry; both are read again as themselves.
            if (IsAscii(byte))
                queue.Prepend({byte});
            text.Error();
            return false;
        }
        if (IsAscii(byte))
            text.Emit(static_cast<char32_t>(byte));
        else if (In(byte, 0x81, 0xFE))
            lead = byte;
        else
            text.Error();
        return false;
    };
}

Handler EucJp()
{
    static const Index jis0208 = ReadIndex("jis0208");
    static const Index jis0212 = ReadIndex("jis0212");
    return [lead = 0, useJis0212 = false](Queue& queue, int byte, Text& text) mutable {
        if (byte == End && lead != 0) {
            lead = 0;
            text.Error();
            return false;
        }
        if (byte == End)
            return true;
        if (lead == 0x8E && In(byte, 0xA1, 0xDF)) {
            lead = 0;
            // After 8E one byte is enough: A1 gives U+FF61 and DF gives U+FF9F.
            text.Emit(static_cast<char32_t>(0xFF61 - 0xA1 + byte));
            return false;
        }
        // 8F opens a three-byte form. Its second byte takes the place of the lead, and the flag
        // remembers which index the pair belongs to.
        if (lead == 0x8F && In(byte, 0xA1, 0xFE)) {
            useJis0212 = true;
            lead = byte;
            return false;
        }
        if (lead != 0) {
            const int previous = lead;
            lead = 0;
            char32_t codePoint = 0;
            // A lead still 8E or 8F fails this test, so a wrong byte after either ends as an
            // error. Otherwise rows are 94 long: A1 A1 is pointer 0 and A2 A1 is 94.
            if (In(previous, 0xA1, 0xFE) && In(byte, 0xA1, 0xFE))
                codePoint =
                    Lookup(useJis0212 ? jis0212 : jis0208, (previous - 0xA1) * 94 + byte - 0xA1);
            // Cleared on success and failure alike, or the next two-byte pair would be looked up
            // in jis0212.
            useJis0212 = false;
            if (codePoint != 0) {
                text.Emit(codePoint);
                return false;
            }
            if (IsAscii(byte))
                queue.Prepend({byte});
            text.Error();
            return false;
        }
        if (IsAscii(byte))
            text.Emit(static_cast<char32_t>(byte));
        else if (byte == 0x8E || byte == 0x8F || In(byte, 0xA1, 0xFE))
            lead = byte;
        else
            text.Error();
        return false;
    };
}

// Escape sequences switch the character set. `state` is what the next byte means, while
// `outputState` is the set last chosen, to return to when an escape turns out broken. `lead`
// serves both for the first byte of a pair and for the middle byte of an escape.
Handler Iso2022Jp()
{
    static const Index jis0208 = ReadIndex("jis0208");
    enum State
    {
        Ascii,
        Roman,
        Katakana,
        LeadByte,
        TrailByte,
        EscapeStart,
        Escape
    };
    return [state = Ascii, outputState = Ascii, lead = 0, output = false](Queue& queue, int byte,
                                                                          Text& text) mutable {
        switch (state) {
        case Ascii:
        case Roman:
        case Katakana:
        case LeadByte:
            if (byte == 0x1B) {
                state = EscapeStart;
                return false;
            }
            if (byte == End)
                return true;
            // Any byte here that does not open an escape, even a bad one, clears the flag, which
            // tells whether two escapes followed each other directly.
            output = false;
            if ((state == Ascii || state == Roman) && IsAscii(byte) && byte != 0x0E &&
                byte != 0x0F) {
                // The Roman set differs from ASCII in two places: 5C is the yen sign and 7E the
                // overline.
                text.Emit(state == Roman && byte == 0x5C   ? 0xA5
                          : state == Roman && byte == 0x7E ? 0x203E
                                                           : static_cast<char32_t>(byte));
            } else if (state == Katakana && In(byte, 0x21, 0x5F)) {
                text.Emit(static_cast<char32_t>(0xFF61 - 0x21 + byte));
            } else if (state == LeadByte && In(byte, 0x21, 0x7E)) {
                lead = byte;
                state = TrailByte;
            } else {
                text.Error();
            }
            return false;
        case TrailByte:
            // An escape may cut a pair in two. The lost lead gives the error, and the escape goes
            // on as usual.
            if (byte == 0x1B) {
                state = EscapeStart;
                text.Error();
                return false;
            }
            if (In(byte, 0x21, 0x7E)) {
                state = LeadByte;
                if (const char32_t codePoint = Lookup(jis0208, (lead - 0x21) * 94 + byte - 0x21))
                    text.Emit(codePoint);
                else
                    text.Error();
                return false;
            }
            // The end is read again, in the lead byte state, where it finishes.
            state = LeadByte;
            // The lead and the byte after it share one error, and that byte is not put back,
            // unlike in the other two-byte handlers.
            text.Error();
            return false;
        case EscapeStart:
            if (byte == 0x24 || byte == 0x28) {
                lead = byte;
                state = Escape;
                return false;
            }
            // The escape byte itself is spent on the error; what followed it is read again in the
            // set that was in force.
            queue.Prepend({byte});
            output = false;
            state = outputState;
            text.Error();
            return false;
        case Escape: {
            const int previous = lead;
            lead = 0;
            int next = -1;
            if (previous == 0x28 && byte == 0x42)
                next = Ascii;
            else if (previous == 0x28 && byte == 0x4A)
                next = Roman;
            else if (previous == 0x28 && byte == 0x49)
                next = Katakana;
            else if (previous == 0x24 && (byte == 0x40 || byte == 0x42))
                next = LeadByte;
            if (next != -1) {
                state = outputState = static_cast<State>(next);
                // An escape straight after another, with nothing between, is an error though it
                // still takes effect: ESC ( B ESC ( J gives one U+FFFD and leaves the Roman set
                // chosen.
                const bool hadOutput = output;
                output = true;
                if (hadOutput)
                    text.Error();
                return false;
            }
            // Both bytes after the escape go back as ordinary text, so in ASCII ESC ( X gives
            // U+FFFD, '(' and 'X'.
            queue.Prepend({previous, byte});
            output = false;
            state = outputState;
            text.Error();
            return false;
        }
        }
        return true;
    };
}

Handler ShiftJis()
{
    static const Index jis0208 = ReadIndex("jis0208");
    return [lead = 0](Queue& queue, int byte, Text& text) mutable {
        if (byte == End && lead != 0) {
            lead = 0;
            text.Error();
            return false;
        }
        if (byte == End)
            return true;
        if (lead != 0) {
            const int previous = lead;
            std::int64_t pointer = -1;
            lead = 0;
            // Trail bytes skip 7F, and leads skip A0 to DF. The two offsets close both gaps: trail
            // 7E gives 62 and 80 gives 63, lead 9F gives row 30 and E0 gives row 31.
            const int offset = byte < 0x7F ? 0x40 : 0x41;
            const int leadOffset = previous < 0xA0 ? 0x81 : 0xC1;
            if (In(byte, 0x40, 0x7E) || In(byte, 0x80, 0xFC))
                pointer = (previous - leadOffset) * 188 + byte - offset;
            // Ten rows of 188 map straight to private use code points without the index: F0 40 is
            // 47 * 188 = 8836, giving U+E000, and 10715 gives U+E757.
            if (In(static_cast<int>(pointer), 8836, 10715)) {
                text.Emit(static_cast<char32_t>(0xE000 - 8836 + pointer));
                return false;
            }
            if (const char32_t codePoint = Lookup(jis0208, pointer)) {
                text.Emit(codePoint);
                return false;
            }
            if (IsAscii(byte))
                queue.Prepend({byte});
            text.Error();
            return false;
        }
        // 0x80 passes through as U+0080, and A1 to DF are complete characters, so neither may be
        // taken for a lead.
        if (IsAscii(byte) || byte == 0x80)
            text.Emit(static_cast<char32_t>(byte));
        else if (In(byte, 0xA1, 0xDF))
            text.Emit(static_cast<char32_t>(0xFF61 - 0xA1 + byte));
        else if (In(byte, 0x81, 0x9F) || In(byte, 0xE0, 0xFC))
            lead = byte;
        else
            text.Error();
        return false;
    };
}

Handler EucKr()
{
    static const Index index = ReadIndex("euc-kr");
    return [lead = 0](Queue& queue, int byte, Text& text) mutable {
        if (byte == End && lead != 0) {
            lead = 0;
            text.Error();
            return false;
        }
        if (byte == End)
            return true;
        if (lead != 0) {
            const int previous = lead;
            std::int64_t pointer = -1;
            lead = 0;
            // The trail range is unbroken here, with no shift past 7F; trail bytes that have no
            // character fail in the lookup instead.
            if (In(byte, 0x41, 0xFE))
                pointer = (previous - 0x81) * 190 + (byte - 0x41);
            if (const char32_t codePoint = Lookup(index, pointer)) {
                text.Emit(codePoint);
                return false;
            }
            // Letters fall within the trail range, so a letter whose pair has no entry is put back
            // too and not lost.
            if (IsAscii(byte))
                queue.Prepend({byte});
            text.Error();
            return false;
        }
        if (IsAscii(byte))
            text.Emit(static_cast<char32_t>(byte));
        else if (In(byte, 0x81, 0xFE))
            lead = byte;
        else
            text.Error();
        return false;
    };
}

Handler Utf16(bool bigEndian)
{
    // -1 stands for "none" because 0 is an ordinary byte in this encoding.
    return
        [bigEndian, leadByte = -1, leadSurrogate = -1](Queue& queue, int byte, Text& text) mutable {
            // A waiting high surrogate and an odd last byte together give a single error.
            if (byte == End && (leadByte != -1 || leadSurrogate != -1)) {
                leadByte = leadSurrogate = -1;
                text.Error();
                return false;
            }
            if (byte == End)
                return true;
            if (leadByte == -1) {
                leadByte = byte;
                return false;
            }
            // Little-endian bytes 3D D8 make the unit 0xD83D; big-endian has them as D8 3D.
            const int codeUnit = bigEndian ? (leadByte << 8) + byte : (byte << 8) + leadByte;
            leadByte = -1;
            if (leadSurrogate != -1) {
                const int lead = leadSurrogate;
                leadSurrogate = -1;
                if (In(codeUnit, 0xDC00, 0xDFFF)) {
                    // Undoes the split in `Emit`: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
                    // 0x1F600.
                    text.Emit(static_cast<char32_t>(0x10000 + ((lead - 0xD800) << 10) +
                                                    (codeUnit - 0xDC00)));
                    return false;
                }
                const int byte1 = codeUnit >> 8, byte2 = codeUnit & 0xFF;
                // The unit after a lone high surrogate goes back in the byte order it came in,
                // since it may start a pair of its own: D83D D83D DE00 gives U+FFFD and then
                // U+1F600.
                queue.Prepend(bigEndian ? std::initializer_list<int>{byte1, byte2}
                                        : std::initializer_list<int>{byte2, byte1});
                text.Error();
                return false;
            }
            if (In(codeUnit, 0xD800, 0xDBFF)) {
                leadSurrogate = codeUnit;
                return false;
            }
            if (In(codeUnit, 0xDC00, 0xDFFF)) {
                text.Error();
                return false;
            }
            text.Emit(static_cast<char32_t>(codeUnit));
            return false;
        };
}

Handler SingleByte(const std::string& indexName)
{
    // Each index is read once and kept between runs. The handler holds a reference into the map,
    // which stays good as more are added because map entries do not move.
    static std::map<std::string, Index> indexes;
    if (!indexes.contains(indexName))
        indexes[indexName] = ReadIndex(indexName);
    const Index& index = indexes[indexName];
    return [&index](Queue&, int byte, Text& text) {
        if (byte == End)
            return true;
        // The index covers the upper half of the bytes, so its pointers count from 0x80: byte A0
        // is pointer 32.
        if (IsAscii(byte))
            text.Emit(static_cast<char32_t>(byte));
        else if (const char32_t codePoint = Lookup(index, byte - 0x80))
            text.Emit(codePoint);
        else
            text.Error();
        return false;
    };
}

// Every surrogate must belong to a high and low pair, in that order.
bool IsWellFormed(const std::u16string& text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] >= 0xDC00 && text[i] <= 0xDFFF)
            return false;
        if (text[i] >= 0xD800 && text[i] <= 0xDBFF) {
            if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF)
                return false;
            ++i;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    struct Subject
    {
        const char* encoding;
        // A maker of handlers, not a handler, because a used one still carries state from its last
        // run.
        std::function<Handler()> reference;
    };
    static const Subject subjects[] = {
        {"UTF-8", Utf8},
        {"gb18030", Gb18030},
        {"GBK", Gb18030},
        {"Big5", Big5},
        {"EUC-JP", EucJp},
        {"ISO-2022-JP", Iso2022Jp},
        {"Shift_JIS", ShiftJis},
        {"EUC-KR", EucKr},
        {"UTF-16LE", [] { return Utf16(false); }},
        {"UTF-16BE", [] { return Utf16(true); }},
        {"windows-1252", [] { return SingleByte("windows-1252"); }},
        {"ISO-8859-8", [] { return SingleByte("iso-8859-8"); }},
        {"KOI8-U", [] { return SingleByte("koi8-u"); }},
    };
    constexpr std::size_t count = std::size(subjects);
    FuzzInput input(data, size);
    // One value more than there are subjects: with 13 of them, 0 to 12 pick an encoding and 13 the
    // undeclared case.
    const std::size_t choice = input.Byte() % (count + 1);
    const std::string bytes = input.Rest();

    if (choice == count) {
        // Undeclared: the reference's UTF-8 without errors, or else its gb18030.
        Text utf8 = Run(bytes, Utf8());
        // A sequence cut off by the end does not count in `HadError`, so bytes that stop in the
        // middle of a character are still expected as UTF-8, with a final U+FFFD.
        const std::u16string expected =
            utf8.HadError() ? Run(bytes, Gb18030()).Result() : utf8.Result();
        const std::u16string text = GetLinks::DecodeUndeclared(bytes);
        FUZZ_CHECK(text == expected);
        FUZZ_CHECK(IsWellFormed(text));
        return 0;
    }
    const Subject& subject = subjects[choice];
    const auto text = GetLinks::Decode(bytes, subject.encoding);
    // Each name in the table must be known to the decoder; this has to hold before the result is
    // dereferenced.
    FUZZ_CHECK(text);
    FUZZ_CHECK(*text == Run(bytes, subject.reference()).Result());
    FUZZ_CHECK(text->size() <= bytes.size());
    FUZZ_CHECK(IsWellFormed(*text));
    return 0;
}
