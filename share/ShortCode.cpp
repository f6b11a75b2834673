#include "ShortCode.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <system_error>

namespace Share {

bool IsShortCode(std::string_view text)
{
    return text.size() == ShortCodeLength &&
           text.find_first_not_of(ShortCodeAlphabet) == std::string_view::npos;
}

std::string NewShortCode()
{
    // Bytes at or past the largest multiple of the alphabet's size are drawn again, so that
    // every character is equally likely.
    constexpr unsigned Limit = 256 / ShortCodeAlphabet.size() * ShortCodeAlphabet.size();
    std::string code;
    std::array<unsigned char, 16> bytes{};
    while (code.size() < ShortCodeLength) {
        const ssize_t got = getrandom(bytes.data(), bytes.size(), 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        for (ssize_t i = 0; i < got && code.size() < ShortCodeLength; ++i) {
            if (bytes[static_cast<std::size_t>(i)] < Limit)
                code += ShortCodeAlphabet[bytes[static_cast<std::size_t>(i)] %
                                          ShortCodeAlphabet.size()];
        }
    }
    return code;
}

} // namespace Share
