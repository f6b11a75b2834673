#pragma once

// UTF-16 results shown as UTF-8, so a failing comparison prints Chinese text readably.

#include "Unicode.h"

#include <string>
#include <string_view>

inline std::string Utf8(std::u16string_view text)
{
    return GetLinks::Unicode::ToUtf8(text);
}
