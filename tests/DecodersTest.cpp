// The decoders against the Encoding Standard's own files, read here as they stand in
// links/encoding/, and against its error rules.

#include "Encodings.h"
#include "support/Text.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>

using namespace GetLinks;

namespace {

// A file that cannot be opened gives an empty string, not an exception, so the tests count what
// they read. Binary mode keeps the bytes as they are on every platform.
std::string ReadData(const std::string& name)
{
    std::ifstream file(std::string(VANTREL_ENCODING_DATA) + "/" + name, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// An index file as pointer to code point.
std::map<std::size_t, char32_t> ReadIndex(const std::string& name)
{
    std::map<std::size_t, char32_t> points;
    std::istringstream lines(ReadData("index-" + name + ".txt"));
    std::string line;
    while (std::getline(lines, line)) {
        // Blank lines and the # lines of the file's heading hold no pointer, and stoul would throw
        // on them.
        if (line.empty() || line[0] == '#')
            continue;
        // Set by stoul to the first character after the pointer's digits. The second stoul starts
        // there, skips the blanks, takes the 0x prefix because its base is 16, and stops after the
        // code point, so whatever else the line holds is ignored.
        std::size_t end;
        const std::size_t pointer = std::stoul(line, &end);
        points[pointer] = static_cast<char32_t>(std::stoul(line.substr(end), nullptr, 16));
    }
    return points;
}

// Builds the expected text from code points, so that a row can name a character beyond the BMP by
// its number. The points must be valid: nothing here checks for surrogates or for values past
// U+10FFFF.
std::u16string Text(std::initializer_list<char32_t> codePoints)
{
    std::u32string points(codePoints);
    std::u16string text;
    for (const char32_t point : points) {
        if (point < 0x10000) {
            text += static_cast<char16_t>(point);
        } else {
            // A surrogate pair carries the 20 bits left after taking off 0x10000, ten in each
            // half. U+1F600 leaves 0xF600, whose upper bits are 0x3D and lower bits 0x200, giving
            // D83D DE00.
            text += static_cast<char16_t>(0xD800 + ((point - 0x10000) >> 10));
            text += static_cast<char16_t>(0xDC00 + ((point - 0x10000) & 0x3FF));
        }
    }
    return text;
}

// Takes ints so that values from 0x80 up need no cast in the rows. It also keeps zero bytes, which
// a string built from a plain literal would lose, as it ends at the first zero; the UTF-16 rows
// depend on this.
std::string Bytes(std::initializer_list<int> values)
{
    std::string bytes;
    for (const int value : values)
        bytes += static_cast<char>(value);
    return bytes;
}

std::string Hex(std::string_view bytes)
{
    std::string hex;
    for (const char c : bytes) {
        // Two digits, a space and the terminating zero. Without the cast to unsigned char, a byte
        // from 0x80 up could be negative where char is signed and would print as eight digits, cut
        // short by the buffer.
        char digits[4];
        std::snprintf(digits, sizeof digits, "%02X ", static_cast<unsigned char>(c));
        hex += digits;
    }
    return hex;
}

// An encoding without a decoder is recorded as a failure, but the test goes on with a marker text
// that matches no expected value. EXPECT is used because GoogleTest's ASSERT macros need a
// function that returns void.
std::u16string Decoded(std::string_view bytes, std::string_view encoding)
{
    const auto text = Decode(bytes, encoding);
    EXPECT_TRUE(text) << encoding;
    return text.value_or(u"(no decoder)");
}

} // namespace

// Every pointer of every index, written as the bytes that stand for it, decodes to its code
// point. Pointers with no code point are the error rows below.
TEST(Decoders, EveryIndexPointerDecodesToItsCodePoint)
{
    // Each row pairs an encoding with an index and the inverse of the decoder's arithmetic: from a
    // pointer back to the bytes. An index can serve several encodings, and EUC-JP needs two rows
    // because it draws on two indexes.
    struct Case
    {
        const char* encoding;
        const char* index;
        std::function<std::string(std::size_t)> bytes; // empty when the encoding cannot say it
    } cases[] = {
        {"GBK", "gb18030",
         [](std::size_t p) {
             // Each lead byte has 190 trails, 0x40 to 0x7E and 0x80 to 0xFE; the larger offset
             // from 0x3F on steps over 0x7F. Pointer 16293 is 85 * 190 + 143, which gives D6 D0.
             return Bytes({int(p / 190 + 0x81), int(p % 190 + (p % 190 < 0x3F ? 0x40 : 0x41))});
         }},
        {"gb18030", "gb18030",
         [](std::size_t p) {
             // The two-byte form is the same as GBK's. The four-byte form does not come from this
             // index and has rows of its own in the error test.
             return Bytes({int(p / 190 + 0x81), int(p % 190 + (p % 190 < 0x3F ? 0x40 : 0x41))});
         }},
        {"Big5", "big5",
         [](std::size_t p) {
             // Each lead has 157 trails: 63 from 0x40 to 0x7E, then 94 from 0xA1 to 0xFE. Trail 62
             // becomes 0x7E and trail 63 becomes 0xA1. Pointer 942 is 6 * 157, so it gives 87 40.
             return Bytes({int(p / 157 + 0x81), int(p % 157 + (p % 157 < 0x3F ? 0x40 : 0x62))});
         }},
        {"EUC-KR", "euc-kr",
         [](std::size_t p) {
             // The 190 trails run from 0x41 to 0xFE without a gap, so one offset is enough:
             // pointer 9026 is 47 * 190 + 96 and gives B0 A1.
             return Bytes({int(p / 190 + 0x81), int(p % 190 + 0x41)});
         }},
        {"EUC-JP", "jis0208",
         [](std::size_t p) {
             // Two bytes from 0xA1 to 0xFE reach 94 * 94 = 8836 pointers. From 8836 on the lead
             // would be 0xFF, which is no lead byte, so the empty string has the loop pass over
             // them; the Shift_JIS row does cover them.
             return p < 94 * 94 ? Bytes({int(p / 94 + 0xA1), int(p % 94 + 0xA1)}) : "";
         }},
        {"EUC-JP", "jis0212",
         [](std::size_t p) {
             // The prefix 8F selects the second index; the two bytes after it are laid out as in
             // the row above. Pointer 1410 is 15 * 94, giving 8F B0 A1.
             return Bytes({0x8F, int(p / 94 + 0xA1), int(p % 94 + 0xA1)});
         }},
        {"ISO-2022-JP", "jis0208",
         [](std::size_t p) {
             // The first escape switches to two-byte mode and the last one back to ASCII; neither
             // adds a character to the result. Within the mode both bytes lie between 0x21 and
             // 0x7E, which sets the same limit of 8836 pointers.
             return p < 94 * 94
                        ? "\x1B$B" + Bytes({int(p / 94 + 0x21), int(p % 94 + 0x21)}) + "\x1B(B"
                        : "";
         }},
        {"Shift_JIS", "jis0208",
         [](std::size_t p) {
             // A lead covers 188 pointers, two rows of 94. Leads run from 0x81 to 0x9F and go on
             // at 0xE0, leaving out the half-width katakana bytes, and trails step over 0x7F.
             // Pointer 283 is lead 1 and trail 95, giving 82 A0; the EUC-JP row writes the same
             // pointer as A4 A2.
             const int lead = int(p / 188), trail = int(p % 188);
             return Bytes(
                 {lead + (lead < 0x1F ? 0x81 : 0xC1), trail + (trail < 0x3F ? 0x40 : 0x41)});
         }},
    };
    for (const Case& c : cases) {
        int checked = 0, wrong = 0;
        for (const auto& [pointer, codePoint] : ReadIndex(c.index)) {
            const std::string bytes = c.bytes(pointer);
            if (bytes.empty())
                continue;
            ++checked;
            const std::u16string text = Decoded(bytes, c.encoding);
            // The count goes up on a mismatch alone, since && stops at the first false part. The
            // first five mismatches are printed in full and the rest just counted, so a wrong
            // table does not flood the output.
            if (text != Text({codePoint}) && ++wrong <= 5)
                ADD_FAILURE() << c.encoding << " pointer " << pointer << " (" << Hex(bytes)
                              << ") gives " << Utf8(text);
        }
        EXPECT_EQ(wrong, 0) << c.encoding << " from index-" << c.index;
        // Guards against an empty pass: with an index that is missing or cut short, the loop would
        // find little or nothing to get wrong.
        EXPECT_GT(checked, 6000) << c.encoding << " from index-" << c.index;
    }
}

// Each single-byte index, byte by byte; a byte the index leaves out is an error.
TEST(Decoders, EverySingleByteDecodesAsItsIndexSays)
{
    const std::string json = ReadData("encodings.json");
    const auto start = json.find("\"Legacy single-byte encodings\"");
    ASSERT_NE(start, std::string::npos);
    // The single-byte group's names come just before its heading.
    const auto groupStart = json.rfind("\"encodings\"", start);
    int encodings = 0;
    // The JSON is searched as text, not parsed. When no further name follows, find gives npos,
    // which is greater than start, so the one condition ends the loop both at the heading and at
    // the end of the file.
    for (auto at = json.find("\"name\": \"", groupStart); at < start;
         at = json.find("\"name\": \"", at + 1)) {
        // Nine is the length of the searched text, up to and including the quote that opens the
        // name.
        const auto nameStart = at + 9;
        const std::string name = json.substr(nameStart, json.find('"', nameStart) - nameStart);
        std::string indexName;
        for (const char c : name)
            indexName += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // ISO-8859-8-I differs from ISO-8859-8 in the direction of its text, not in its bytes, so
        // the two share an index file.
        if (indexName.ends_with("-i"))
            indexName.resize(indexName.size() - 2);
        const auto index = ReadIndex(indexName);
        ++encodings;
        for (int byte = 0; byte < 256; ++byte) {
            // The index numbers the upper half from zero: byte 0x80 is pointer 0 and 0xFF is
            // pointer 127. For an ASCII byte the subtraction wraps to a huge key that is not
            // found, and the choice below takes the byte itself before looking at the result.
            const auto found = index.find(byte - 0x80);
            const char32_t expected = byte < 0x80            ? byte
                                      : found != index.end() ? found->second
                                                             : 0xFFFD;
            EXPECT_EQ(Decoded(Bytes({byte}), name), Text({expected})) << name << " byte " << byte;
        }
    }
    // ISO-8859-8 and ISO-8859-8-I count separately. Without this check, a change in the file's
    // layout that hid the names from the search would let the test pass with nothing decoded.
    EXPECT_EQ(encodings, 28);
}

// Every label of encodings.json names its encoding, and every encoding has a decoder.
TEST(Decoders, EveryLabelFindsItsEncoding)
{
    const std::string json = ReadData("encodings.json");
    std::istringstream lines(json);
    std::string line;
    // Labels read since the last name. In the file an encoding's labels come before its name, so
    // they are held here until the name line tells what to compare them with.
    std::vector<std::string> labels;
    int count = 0;
    while (std::getline(lines, line)) {
        const auto open = line.find('"');
        if (open == std::string::npos)
            continue;
        const std::string value = line.substr(open + 1, line.find('"', open + 1) - open - 1);
        // The name line has to be tested for first, as it also holds the key mark that the other
        // branch looks for. The value taken above would be the word "name" itself here, so the
        // name is cut out separately.
        if (line.find("\"name\": \"") != std::string::npos) {
            const auto nameStart = line.find("\"name\": \"") + 9;
            const std::string name = line.substr(nameStart, line.find('"', nameStart) - nameStart);
            EXPECT_TRUE(Decode("a", name)) << name;
            for (const std::string& label : labels) {
                EXPECT_EQ(FindEncoding(label), name) << label;
                ++count;
            }
            // Otherwise the next encoding's name would be compared with these labels too.
            labels.clear();
        } else if (line.find("\": ") == std::string::npos) {
            // A quoted line without a key is an entry of a labels list. Lines with a key, such as
            // the one that opens the list or a group's heading, are passed over.
            labels.push_back(value);
        }
    }
    // Shows that the line-by-line reading did find the labels; a layout with several labels on one
    // line would lower the count.
    EXPECT_EQ(count, 228);

    // The lookup ignores case and surrounding ASCII whitespace, and gives the encoding's name in
    // its standard spelling. An unknown or empty label gives an empty string.
    EXPECT_EQ(FindEncoding(" \tGB2312\r\n"), "GBK") << "case and ASCII whitespace";
    EXPECT_EQ(FindEncoding("utf-8\v"), "") << "a vertical tab is not ASCII whitespace";
    EXPECT_EQ(FindEncoding("klingon"), "");
    EXPECT_EQ(FindEncoding(""), "");
    // Decode expects a name as FindEncoding returns it; a label has to go through FindEncoding
    // first.
    EXPECT_FALSE(Decode("a", "iso-8859-1")) << "a label is not an encoding's name";
}

// Much of this turns on which bytes an error uses up. In the two-byte encodings, an ASCII byte
// that breaks a pair is read again as itself, while a non-ASCII trail goes with its lead into one
// U+FFFD. The gb18030 bytes 81 30 81 41 fail at the fourth byte: 81 becomes U+FFFD, 30 is read
// again as the digit 0, and 81 41 then form a pair.
TEST(Decoders, ErrorsAndSpecialSequencesDecodeAsTheStandardSays)
{
    struct Case
    {
        const char* name;
        const char* encoding;
        // Some literals are split because a hex escape takes in as many hex digits as follow: B8
        // and the letter A written together would be one escape. Four-byte gb18030 rows follow
        // from the pointer: 81 35 F4 37 is ((0 * 10 + 5) * 126 + 115) * 10 + 7 = 7457.
        std::string bytes;
        // The number of U+FFFD matters as much as their place. UTF-8 ED A0 80 gives three, because
        // A0 may not follow ED and so each byte fails alone; F0 9F 98 at the end gives one, being
        // the valid start of a longer sequence.
        std::u16string expected;
    } cases[] = {
        // UTF-8: one U+FFFD for each maximal subpart.
        {"UTF-8 three-byte sequence broken by ASCII", "UTF-8",
         "\xE4\xB8"
         "A",
         u"\uFFFDA"},
        {"UTF-8 four-byte sequence broken by ASCII", "UTF-8",
         "\xF0\x9F\x98"
         "A",
         u"\uFFFDA"},
        {"UTF-8 sequence broken by another lead", "UTF-8", "\xE4\xB8\xE4\xB8\xAD", u"\uFFFD中"},
        {"UTF-8 surrogate", "UTF-8", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"UTF-8 overlong form", "UTF-8", "\xC0\xAF", u"\uFFFD\uFFFD"},
        {"UTF-8 past U+10FFFF", "UTF-8", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"UTF-8 cut off by the end", "UTF-8", "a\xF0\x9F\x98", u"a\uFFFD"},
        {"UTF-8 stray continuation byte", "UTF-8",
         "\x80"
         "a",
         u"\uFFFDa"},
        {"UTF-8 four bytes", "UTF-8", "\xF0\x9F\x98\x80", u"😀"},
        // gb18030 and GBK.
        {"GBK 0x80 is the euro sign", "GBK",
         "\xC5\xB7\xD4\xAA\x80"
         "25",
         u"欧元€25"},
        {"gb18030 0x80 is the euro sign", "gb18030", "\x80", u"€"},
        {"gb18030 0xFF", "gb18030",
         "\xFF"
         "a",
         u"\uFFFDa"},
        {"gb18030 A3 A0 is the ideographic space", "gb18030", "\xA3\xA0", u"\u3000"},
        {"gb18030 A6 D9 as in GB18030-2022", "gb18030", "\xA6\xD9", u"\uFE10"},
        {"gb18030 FE 51 stays private-use", "gb18030", "\xFE\x51\xFE\x52\xFE\x53",
         u"\uE816\uE817\uE818"},
        {"gb18030 FE 6C, FE 76, FE 91 stay private-use", "gb18030", "\xFE\x6C\xFE\x76\xFE\x91",
         u"\uE831\uE83B\uE855"},
        {"gb18030 lead + ASCII trail: the ASCII byte is read again", "gb18030", "\xA1 x",
         u"\uFFFD x"},
        {"gb18030 lead + 0x7F", "gb18030", "\x81\x7F", u"\uFFFD\x7F"},
        {"gb18030 lead + non-ASCII trail that makes nothing: one U+FFFD", "gb18030",
         "\xA1\xFF"
         "a",
         u"\uFFFDa"},
        {"gb18030 lead cut off by the end", "gb18030", "a\xD6", u"a\uFFFD"},
        {"gb18030 three of four bytes at the end: one U+FFFD", "gb18030", "\x81\x30\x81",
         u"\uFFFD"},
        {"gb18030 four-byte form broken at the third byte", "gb18030",
         "\x81\x30"
         "A",
         u"\uFFFD0A"},
        {"gb18030 four-byte form broken at the fourth byte: three bytes read again", "gb18030",
         "\x81\x30\x81\x41", u"\uFFFD0丄"},
        {"gb18030 first four-byte pointer", "gb18030", "\x81\x30\x81\x30", u"\u0080"},
        {"gb18030 pointer 7457", "gb18030", "\x81\x35\xF4\x37", u"\uE7C7"},
        {"gb18030 last pointer of the BMP ranges", "gb18030", "\x84\x31\xA4\x39", u"\uFFFF"},
        {"gb18030 past the BMP ranges", "gb18030", "\x84\x31\xA5\x30", u"\uFFFD"},
        {"gb18030 first supplementary pointer", "gb18030", "\x90\x30\x81\x30", Text({0x10000})},
        {"gb18030 last supplementary pointer", "gb18030", "\xE3\x32\x9A\x35", Text({0x10FFFF})},
        {"gb18030 past the last pointer", "gb18030", "\xE3\x32\x9A\x36", u"\uFFFD"},
        {"gb18030 the 2022 four-byte forms 82 35 90 37 to 82 35 91 34", "gb18030",
         "\x82\x35\x90\x37\x82\x35\x90\x38\x82\x35\x90\x39\x82\x35\x91\x30"
         "\x82\x35\x91\x31\x82\x35\x91\x32\x82\x35\x91\x33\x82\x35\x91\x34",
         u"\u9FB4\u9FB5\u9FB6\u9FB7\u9FB8\u9FB9\u9FBA\u9FBB"},
        {"gb18030 the 2022 four-byte forms 84 31 82 36 to 84 31 83 35", "gb18030",
         "\x84\x31\x82\x36\x84\x31\x82\x37\x84\x31\x82\x38\x84\x31\x82\x39\x84\x31\x83\x30"
         "\x84\x31\x83\x31\x84\x31\x83\x32\x84\x31\x83\x33\x84\x31\x83\x34\x84\x31\x83\x35",
         u"\uFE10\uFE11\uFE12\uFE13\uFE14\uFE15\uFE16\uFE17\uFE18\uFE19"},
        // Big5.
        {"Big5 A1 E3 is the fullwidth tilde", "Big5", "\xA1\xE3", u"\uFF5E"},
        {"Big5 A1 45 is the hyphenation point", "Big5", "\xA1\x45", u"\u2027"},
        {"Big5 A2 44 is the fullwidth yen", "Big5", "\xA2\x44", u"\uFFE5"},
        {"Big5 A3 C0 and A3 E1", "Big5", "\xA3\xC0\xA3\xE1", u"\u2400€"},
        {"Big5 C6 CF", "Big5", "\xC6\xCF", u"\u5EF4"},
        {"Big5 letters with a combining mark", "Big5", "\x88\x62\x88\x64\x88\xA3\x88\xA5",
         u"\u00CA\u0304\u00CA\u030C\u00EA\u0304\u00EA\u030C"},
        {"Big5 first pointer", "Big5", "\x87\x40", u"\u43F0"},
        {"Big5 beyond the BMP", "Big5", "\x87\x45", Text({0x27267})},
        {"Big5 lead + ASCII trail", "Big5", "\xA4 x", u"\uFFFD x"},
        {"Big5 lead + non-ASCII trail that makes nothing: one U+FFFD", "Big5",
         "\xA3\xE2"
         "a",
         u"\uFFFDa"},
        {"Big5 lead + byte out of trail range", "Big5",
         "\xA4\x80"
         "a",
         u"\uFFFDa"},
        {"Big5 lead cut off by the end", "Big5", "\xA4", u"\uFFFD"},
        {"Big5 0x80 and 0xFF", "Big5", "\x80\xFF", u"\uFFFD\uFFFD"},
        // EUC-JP.
        {"EUC-JP JIS X 0208", "EUC-JP", "\xA4\xA2", u"あ"},
        {"EUC-JP half-width katakana", "EUC-JP", "\x8E\xA6", u"\uFF66"},
        {"EUC-JP JIS X 0212", "EUC-JP", "\x8F\xB0\xA1", u"\u4E02"},
        {"EUC-JP lead + ASCII trail", "EUC-JP", "\xA4 x", u"\uFFFD x"},
        {"EUC-JP lead + non-ASCII trail out of range: one U+FFFD", "EUC-JP",
         "\xA4\x80"
         "a",
         u"\uFFFDa"},
        {"EUC-JP 8E + byte that is no katakana", "EUC-JP",
         "\x8E\xE0"
         "a",
         u"\uFFFDa"},
        {"EUC-JP pointer without a character", "EUC-JP", "\xA2\xAF", u"\uFFFD"},
        {"EUC-JP 8F cut off by the end", "EUC-JP", "\x8F\xA1", u"\uFFFD"},
        // ISO-2022-JP.
        {"ISO-2022-JP two-byte mode and back", "ISO-2022-JP", "\x1B$B\x24\x22\x1B(Bx", u"あx"},
        {"ISO-2022-JP Roman", "ISO-2022-JP",
         "\x1B(J\x5C\x7E"
         "a",
         u"\u00A5\u203Ea"},
        {"ISO-2022-JP katakana", "ISO-2022-JP", "\x1B(I\x21\x5F", u"\uFF61\uFF9F"},
        {"ISO-2022-JP two escapes with nothing between", "ISO-2022-JP", "\x1B$B\x1B(Bx",
         u"\uFFFDx"},
        {"ISO-2022-JP unknown escape", "ISO-2022-JP", "\x1Bx", u"\uFFFDx"},
        {"ISO-2022-JP unknown escape after (", "ISO-2022-JP", "\x1B(x", u"\uFFFD(x"},
        {"ISO-2022-JP escape cut off by the end", "ISO-2022-JP", "a\x1B(", u"a\uFFFD("},
        {"ISO-2022-JP ESC at the end", "ISO-2022-JP", "a\x1B", u"a\uFFFD"},
        {"ISO-2022-JP lead cut off by the end", "ISO-2022-JP", "\x1B$B\x24", u"\uFFFD"},
        {"ISO-2022-JP escape in place of a trail byte", "ISO-2022-JP", "\x1B$B\x24\x1B(Bx",
         u"\uFFFDx"},
        {"ISO-2022-JP shift bytes", "ISO-2022-JP", "\x0E\x0F\x80", u"\uFFFD\uFFFD\uFFFD"},
        // Shift_JIS.
        {"Shift_JIS hiragana", "Shift_JIS", "\x82\xA0", u"あ"},
        {"Shift_JIS 0x80 and half-width katakana", "Shift_JIS", "\x80\xA1\xDF",
         u"\u0080\uFF61\uFF9F"},
        {"Shift_JIS A0 and FD", "Shift_JIS", "\xA0\xFD", u"\uFFFD\uFFFD"},
        {"Shift_JIS user-defined area", "Shift_JIS", "\xF0\x40\xF9\xFC", u"\uE000\uE757"},
        {"Shift_JIS lead + ASCII trail", "Shift_JIS", "\x82 x", u"\uFFFD x"},
        {"Shift_JIS lead + non-ASCII trail out of range: one U+FFFD", "Shift_JIS",
         "\x82\xFD"
         "a",
         u"\uFFFDa"},
        {"Shift_JIS lead cut off by the end", "Shift_JIS", "\x82", u"\uFFFD"},
        // EUC-KR.
        {"EUC-KR hangul", "EUC-KR", "\xB0\xA1", u"가"},
        {"EUC-KR lead + ASCII trail", "EUC-KR", "\xB0 x", u"\uFFFD x"},
        {"EUC-KR lead + non-ASCII trail that makes nothing: one U+FFFD", "EUC-KR",
         "\x81\x80"
         "a",
         u"\uFFFDa"},
        {"EUC-KR lead cut off by the end", "EUC-KR", "\xB0", u"\uFFFD"},
        // UTF-16.
        {"UTF-16LE surrogate pair", "UTF-16LE", Bytes({0x3D, 0xD8, 0, 0xDE}), u"😀"},
        {"UTF-16LE lead surrogate before a letter", "UTF-16LE", Bytes({0x00, 0xD8, 0x41, 0}),
         u"\uFFFDA"},
        {"UTF-16LE two lead surrogates then a trail", "UTF-16LE",
         Bytes({0, 0xD8, 0x3D, 0xD8, 0, 0xDE}), u"\uFFFD😀"},
        {"UTF-16LE lone trail surrogate", "UTF-16LE", Bytes({0, 0xDC}), u"\uFFFD"},
        {"UTF-16LE odd byte at the end", "UTF-16LE", Bytes({0x41, 0, 0x42}), u"A\uFFFD"},
        {"UTF-16LE lead surrogate and an odd byte at the end: one U+FFFD", "UTF-16LE",
         Bytes({0x3D, 0xD8, 0}), u"\uFFFD"},
        {"UTF-16BE", "UTF-16BE", Bytes({0x4E, 0x2D, 0, 0x41}), u"中A"},
        // The rest.
        {"x-user-defined", "x-user-defined",
         "\x80\xFF"
         "a",
         u"\uF780\uF7FFa"},
        {"replacement: one U+FFFD for the whole input", "replacement", "abc\xFF", u"\uFFFD"},
        {"replacement: nothing for nothing", "replacement", "", u""},
        {"windows-1252 0x80 and 0x81", "windows-1252", "\x80\x81", u"€\u0081"},
        {"ISO-8859-8 byte without a character", "ISO-8859-8", "\xA1", u"\uFFFD"},
    };
    // Both sides are turned into UTF-8 so that a mismatch prints as readable text next to the
    // row's name. EXPECT lets the remaining rows run after a failure.
    for (const Case& c : cases)
        EXPECT_EQ(Utf8(Decoded(c.bytes, c.encoding)), Utf8(c.expected)) << c.name;
}

// Undeclared bytes: UTF-8 only when all of it is, a sequence cut off by the end allowed.
TEST(Decoders, UndeclaredBytesAreUtf8OrElseGb18030)
{
    // The rows separate a sequence broken in the middle, which rules out UTF-8 for the whole
    // input, from one cut off at the end, which does not and gives a single U+FFFD.
    struct Case
    {
        const char* name;
        // In the broken row, D6 D0 is not UTF-8, so the valid E4 B8 AD after it is read as gb18030
        // too: E4 B8 makes one character and AD is a lead cut off by the end. The row with 100
        // letters makes sure that a plain ASCII beginning does not settle the choice.
        std::string bytes;
        std::u16string expected;
    } cases[] = {
        {"valid UTF-8", "a\xE4\xB8\xAD", u"a中"},
        {"UTF-8 cut off by the end", "a\xE4\xB8\xAD\xE6\x96", u"a中\uFFFD"},
        {"one broken UTF-8 sequence makes it gb18030", "a\xD6\xD0\xE4\xB8\xAD", u"a中涓\uFFFD"},
        {"GBK with the euro sign",
         "x \x80"
         "25 \xD6\xD0",
         u"x €25 中"},
        {"gb18030 after a long ASCII run", std::string(100, 'a') + "\xD6\xD0",
         std::u16string(100, u'a') + u"中"},
        {"nothing", "", u""},
    };
    // No encoding is passed here, so each row tests the choice of decoder together with its
    // result.
    for (const Case& c : cases)
        EXPECT_EQ(Utf8(DecodeUndeclared(c.bytes)), Utf8(c.expected)) << c.name;
}
