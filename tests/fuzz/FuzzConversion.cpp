// The fast decoders against one plain iconv pass over the whole body: whatever the bytes, the
// text must be the same, for UTF-8, GB18030 and bytes that declare nothing.

#include "Conversion.h"
#include "FuzzInput.h"

#include <iconv.h>

#include <bit>
#include <cerrno>
#include <optional>

namespace {

// The whole body through iconv: each invalid byte becomes U+FFFD, and so does a sequence cut off
// by the end. With `stopAtInvalid`, nothing at the first invalid sequence.
std::optional<std::u16string> Reference(const std::string& bytes, const char* encoding,
                                        bool stopAtInvalid)
{
    iconv_t converter =
        iconv_open(std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE", encoding);
    FUZZ_CHECK(converter != reinterpret_cast<iconv_t>(-1));
    std::u16string text(bytes.size() * 2 + 16, u'\0');
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    char* out = reinterpret_cast<char*>(text.data());
    std::size_t outLeft = text.size() * sizeof(char16_t);
    std::optional<std::u16string> result;
    while (inLeft > 0) {
        if (iconv(converter, &in, &inLeft, &out, &outLeft) != static_cast<std::size_t>(-1))
            continue;
        if (errno == EILSEQ && stopAtInvalid) {
            iconv_close(converter);
            return std::nullopt;
        }
        *reinterpret_cast<char16_t*>(out) = u'\uFFFD';
        out += sizeof(char16_t);
        outLeft -= sizeof(char16_t);
        if (errno == EILSEQ) {
            ++in;
            --inLeft;
        } else {
            inLeft = 0;
        }
    }
    iconv_close(converter);
    text.resize(text.size() - outLeft / sizeof(char16_t));
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput input(data, size);
    const std::uint8_t choice = input.Byte() % 3;
    const std::string body = input.Rest();
    if (choice == 0) {
        FUZZ_CHECK(GetLinks::DecodeAs(body, "UTF-8") == Reference(body, "UTF-8", false));
    } else if (choice == 1) {
        FUZZ_CHECK(GetLinks::DecodeAs(body, "GB18030") == Reference(body, "GB18030", false));
    } else {
        auto expected = Reference(body, "UTF-8", true);
        if (!expected)
            expected = Reference(body, "GB18030", false);
        FUZZ_CHECK(GetLinks::DecodeUndeclared(body) == *expected);
    }
    return 0;
}
