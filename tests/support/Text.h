#pragma once

// Text helpers for tests: UTF-16 results shown as UTF-8, so a failing comparison prints Chinese
// text readably, and ASCII addresses as UTF-16.

#include "Unicode.h"

#include <string>
#include <string_view>

inline std::string Utf8(std::u16string_view text)
{
    return GetLinks::Unicode::ToUtf8(text);
}

inline std::u16string Address(std::string_view ascii)
{
    return std::u16string(ascii.begin(), ascii.end());
}
