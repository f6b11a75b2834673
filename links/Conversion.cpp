#include "Conversion.h"

#include <iconv.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cerrno>

namespace GetLinks {

namespace {

class Converter
{
public:
    explicit Converter(const char* from)
        : handle_(iconv_open(std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE",
                             from)),
          unitSize_(std::string_view(from).starts_with("UTF-16") ? 2 : 1)
    {}
    ~Converter()
    {
        if (IsOpen())
            iconv_close(handle_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool IsOpen() const { return handle_ != reinterpret_cast<iconv_t>(-1); }

    struct Result
    {
        std::size_t used;
        bool invalid;
    };

    // Converts `bytes` into `text` from unit `written` on, advancing `written`. An invalid
    // sequence becomes U+FFFD, or stops the conversion there when `stopAtInvalid` is set (the
    // result is then `invalid`). A sequence cut off by the end of the bytes becomes U+FFFD when
    // the bytes are `final` (a page cut short is still in its encoding); otherwise it stops the
    // conversion, for the caller to bring more. `used` counts the bytes converted.
    Result Convert(std::string_view bytes, std::u16string& text, std::size_t& written,
                   bool stopAtInvalid, bool final)
    {
        // No encoding here yields more UTF-16 units than it reads bytes.
        if (text.size() < written + bytes.size() + 2)
            text.resize(written + bytes.size() + 2);
        char* in = const_cast<char*>(bytes.data());
        std::size_t inLeft = bytes.size();
        while (true) {
            // Once the input is used up, one more call lets a stateful decoder emit what it holds.
            const bool flushing = inLeft == 0;
            if (flushing && !final)
                break;
            char* out = reinterpret_cast<char*>(text.data() + written);
            std::size_t outLeft = (text.size() - written) * sizeof(char16_t);
            const std::size_t result = flushing ? iconv(handle_, nullptr, nullptr, &out, &outLeft)
                                                : iconv(handle_, &in, &inLeft, &out, &outLeft);
            const int error = errno;
            written = text.size() - outLeft / sizeof(char16_t);
            if (result != static_cast<std::size_t>(-1)) {
                if (flushing)
                    break;
                continue;
            }
            if (error == E2BIG) {
                text.resize(text.size() + text.size() / 2 + 16);
                continue;
            }
            if (error == EILSEQ && stopAtInvalid)
                return {bytes.size() - inLeft, true};
            if (error == EINVAL && !final)
                break;
            if (written == text.size())
                text.resize(text.size() + 16);
            text[written++] = u'\uFFFD';
            if (error == EILSEQ) {
                const std::size_t skipped = std::min(unitSize_, inLeft);
                in += skipped;
                inLeft -= skipped;
            } else {
                inLeft = 0; // EINVAL: an incomplete sequence at the end
            }
        }
        return {bytes.size() - inLeft, false};
    }

private:
    iconv_t handle_;
    std::size_t unitSize_;
};

// Widens the run of ASCII at the start of `bytes` into `out`; returns its length. Pages are
// mostly ASCII, even Chinese ones, so this carries most of the decoding.
std::size_t WidenAscii(std::string_view bytes, char16_t* out)
{
    const char* const in = bytes.data();
    std::size_t i = 0;
#if defined(__SSE2__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // 16 bytes at a time: one test for the top bits, then interleave with zeros.
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= bytes.size(); i += 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        if (_mm_movemask_epi8(chunk) != 0)
            break;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(chunk, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_unpackhi_epi8(chunk, zero));
    }
#endif
    for (; i < bytes.size() && static_cast<unsigned char>(in[i]) < 0x80; ++i)
        out[i] = static_cast<unsigned char>(in[i]);
    return i;
}

// Decodes the well-formed UTF-8 at the start of `bytes` into `text` from `written` on, which
// has room for it; returns how many bytes it used, stopping at the first byte that does not
// begin a complete, well-formed sequence.
std::size_t DecodeWellFormedUtf8(std::string_view bytes, std::u16string& text, std::size_t& written)
{
    const auto* const in = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    char16_t* out = text.data() + written;
    std::size_t i = 0;
    const auto continuation = [&](std::size_t at, unsigned char low, unsigned char high) {
        return at < size && in[at] >= low && in[at] <= high;
    };
    while (i < size) {
        const std::size_t ascii = WidenAscii(bytes.substr(i), out);
        i += ascii;
        out += ascii;
        // Then characters beyond ASCII, up to the next ASCII byte.
        while (i < size && in[i] >= 0x80) {
            const unsigned lead = in[i];
            if (lead >= 0xC2 && lead <= 0xDF && continuation(i + 1, 0x80, 0xBF)) {
                *out++ = static_cast<char16_t>(((lead & 0x1F) << 6) | (in[i + 1] & 0x3F));
                i += 2;
            } else if (lead >= 0xE0 && lead <= 0xEF &&
                       continuation(i + 1, lead == 0xE0 ? 0xA0 : 0x80,
                                    lead == 0xED ? 0x9F : 0xBF) &&
                       continuation(i + 2, 0x80, 0xBF)) {
                *out++ = static_cast<char16_t>(((lead & 0x0F) << 12) | ((in[i + 1] & 0x3F) << 6) |
                                               (in[i + 2] & 0x3F));
                i += 3;
            } else if (lead >= 0xF0 && lead <= 0xF4 &&
                       continuation(i + 1, lead == 0xF0 ? 0x90 : 0x80,
                                    lead == 0xF4 ? 0x8F : 0xBF) &&
                       continuation(i + 2, 0x80, 0xBF) && continuation(i + 3, 0x80, 0xBF)) {
                const char32_t codePoint = ((lead & 0x07) << 18) | ((in[i + 1] & 0x3F) << 12) |
                                           ((in[i + 2] & 0x3F) << 6) | (in[i + 3] & 0x3F);
                *out++ = static_cast<char16_t>(0xD800 + ((codePoint - 0x10000) >> 10));
                *out++ = static_cast<char16_t>(0xDC00 + ((codePoint - 0x10000) & 0x3FF));
                i += 4;
            } else {
                written = static_cast<std::size_t>(out - text.data());
                return i;
            }
        }
    }
    written = static_cast<std::size_t>(out - text.data());
    return i;
}

// UTF-8 decoded as iconv decodes it, but well-formed text without iconv: on Chinese pages about
// five times faster (bench/run, the Decode/UTF-8 rows). Only what is not well-formed goes to
// iconv, a few bytes at a time, so errors read exactly as iconv reads them. With
// `stopAtInvalid`, false at the first invalid sequence.
bool DecodeUtf8(std::string_view bytes, std::u16string& text, std::size_t& written,
                bool stopAtInvalid)
{
    std::optional<Converter> errors;
    std::size_t i = 0;
    while (true) {
        i += DecodeWellFormedUtf8(bytes.substr(i), text, written);
        if (i == bytes.size())
            return true;
        if (!errors)
            errors.emplace("UTF-8");
        // Six bytes hold any sequence iconv knows (it still reads the old five- and six-byte
        // forms as far as to reject them), so it stops short of them only at an error or at the
        // real end.
        const std::string_view window = bytes.substr(i, 6);
        const auto result = errors->IsOpen() ? errors->Convert(window, text, written, stopAtInvalid,
                                                               i + window.size() == bytes.size())
                                             : Converter::Result{0, false};
        if (result.invalid)
            return false;
        if (result.used == 0) {
            text[written++] = u'\uFFFD';
            ++i;
        }
        i += result.used;
    }
}

// Where the next stretch of at least 16 ASCII bytes starts in `bytes`, or its size.
std::size_t NextAsciiStretch(std::string_view bytes)
{
    std::size_t run = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        run = static_cast<unsigned char>(bytes[i]) < 0x80 ? run + 1 : 0;
        if (run == 16)
            return i - 15;
    }
    return bytes.size();
}

// An ASCII-compatible encoding without shifts (GB18030): runs of ASCII are widened here and only
// the rest goes to iconv, which on HTML makes it about twice as fast (bench/run, the
// Decode/GB18030 rows). Short ASCII gaps go to iconv too, since one call costs more than a few
// bytes. Only bytes of 0x80 and above begin a multi-byte sequence, so a run of ASCII after a
// complete sequence is plain ASCII.
void DecodeSplittingAscii(Converter& converter, std::string_view bytes, std::u16string& text,
                          std::size_t& written)
{
    std::size_t i = 0;
    while (true) {
        const std::size_t ascii = WidenAscii(bytes.substr(i), text.data() + written);
        i += ascii;
        written += ascii;
        if (i == bytes.size())
            return;
        std::size_t end = i + NextAsciiStretch(bytes.substr(i));
        while (true) {
            const auto result = converter.Convert(bytes.substr(i, end - i), text, written, false,
                                                  end == bytes.size());
            i += result.used;
            if (i >= end)
                break;
            end = std::min(end + 4, bytes.size()); // a sequence runs on past the stretch's start
        }
    }
}

} // namespace

std::optional<std::u16string> DecodeAs(std::string_view bytes, const char* encoding)
{
    const std::string_view name(encoding);
    std::u16string text(bytes.size() + 2, u'\0');
    std::size_t written = 0;
    if (name == "UTF-8") {
        DecodeUtf8(bytes, text, written, false);
    } else {
        Converter converter(encoding);
        if (!converter.IsOpen())
            return std::nullopt;
        if (name == "GB18030")
            DecodeSplittingAscii(converter, bytes, text, written);
        else
            converter.Convert(bytes, text, written, false, true);
    }
    text.resize(written);
    return text;
}

std::u16string DecodeUndeclared(std::string_view bytes)
{
    // Both candidates read ASCII alike, so the leading ASCII is widened once.
    std::u16string text(bytes.size() + 2, u'\0');
    const std::size_t ascii = WidenAscii(bytes, text.data());
    const std::string_view rest = bytes.substr(ascii);
    std::size_t written = ascii;
    if (!DecodeUtf8(rest, text, written, true)) {
        // GB18030 stands in for the Simplified Chinese Windows code page.
        Converter fallback("GB18030");
        if (!fallback.IsOpen())
            return {};
        written = ascii;
        DecodeSplittingAscii(fallback, rest, text, written);
    }
    text.resize(written);
    return text;
}

} // namespace GetLinks
