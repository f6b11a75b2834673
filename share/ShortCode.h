#pragma once

// The codes that name short links: seven characters of 0-9, A-Z and a-z, drawn at random so that
// no one can walk through the links by counting.

#include <cstddef>
#include <string>
#include <string_view>

namespace Share {

constexpr std::size_t ShortCodeLength = 7;
constexpr std::string_view ShortCodeAlphabet =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

bool IsShortCode(std::string_view text);

// A fresh code from the kernel's cryptographic random source; throws std::system_error when the
// source fails.
std::string NewShortCode();

} // namespace Share
