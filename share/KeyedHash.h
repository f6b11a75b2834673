#pragma once

// SipHash-2-4: a keyed hash made for hash tables fed by strangers. With a key nobody else
// knows, its values tell nothing of what was hashed and cannot be made to collide at will.

#include <array>
#include <cstdint>
#include <string_view>

namespace Share {

using HashKey = std::array<std::uint8_t, 16>;

std::uint64_t SipHash24(const HashKey& key, std::string_view data);

// A key from the kernel's random source (getrandom); throws std::system_error when it fails.
HashKey RandomHashKey();

} // namespace Share
