// Decoding any body under any Content-Type: never more units than bytes, always well-formed
// UTF-16, and an undeclared body of valid UTF-8 comes back as exactly that text.

#include "FuzzInput.h"
#include "PageDecoding.h"
#include "Unicode.h"

namespace {

// Each high surrogate must have a low one right behind it; a low surrogate met on its own, as at
// the start of the text, fails.
bool IsValidUtf16(const std::u16string& text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (unit >= 0xDC00 && unit <= 0xDFFF)
            return false;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF)
                return false;
            // Steps over the low half, which the next round would otherwise take for a lone one.
            ++i;
        }
    }
    return true;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool IsValidUtf8(const std::string& bytes)
{
    for (std::size_t i = 0; i < bytes.size();) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        std::size_t length;
        char32_t codePoint;
        if (lead < 0x80) {
            length = 1;
            codePoint = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            // Two-byte leads begin at 0xC2 because 0xC0 and 0xC1 could only write code points
            // below 0x80, which is overlong.
            length = 2;
            codePoint = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            codePoint = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            codePoint = lead & 0x07;
        } else {
            return false;
        }
        // Must come before the loop below, which reads up to `length - 1` bytes further on.
        if (i + length > bytes.size())
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            codePoint = codePoint << 6 | (next & 0x3F);
        }
        // The lead ranges let some bad sequences through to here: E0 80 80 adds up to 0, below
        // 0x800, and F4 90 80 80 to 0x110000.
        if ((length == 3 && codePoint < 0x800) || (length == 4 && codePoint < 0x10000) ||
            (codePoint >= 0xD800 && codePoint <= 0xDFFF) || codePoint > 0x10FFFF)
            return false;
        i += length;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput input(data, size);
    // The first byte sets a length of 0 to 63, so some runs have an empty content type, which the
    // exact comparison below needs.
    const std::string contentType = input.Bytes(input.Byte() % 64);
    const std::string body = input.Rest();

    const std::u16string text = GetLinks::DecodePage(body, contentType);
    FUZZ_CHECK(text.size() <= body.size());
    FUZZ_CHECK(IsValidUtf16(text));

    const bool startsLikeAMark = body.starts_with("\xEF\xBB\xBF") || body.starts_with("\xFE\xFF") ||
                                 body.starts_with("\xFF\xFE");
    // The exact comparison is left to bodies with nothing that might name an encoding: no content
    // type, no '<' that could open a tag, no byte order mark.
    if (contentType.empty() && body.find('<') == std::string::npos && !startsLikeAMark &&
        IsValidUtf8(body))
        FUZZ_CHECK(GetLinks::Unicode::ToUtf8(text) == body);
    return 0;
}
