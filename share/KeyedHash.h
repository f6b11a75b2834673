#pragma once

// SipHash-2-4: a keyed hash made for hash tables fed by strangers. With a key nobody else
// knows, its values tell nothing of what was hashed and cannot be made to collide at will.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace Share {

using HashKey = std::array<std::uint8_t, 16>;

// The hash of everything added, in pieces of any size, as one message.
class SipHasher
{
public:
    explicit SipHasher(const HashKey& key);

    SipHasher& add(std::string_view bytes);
    std::uint64_t finish() const;

private:
    void absorb(std::uint64_t word);

    std::uint64_t v0_, v1_, v2_, v3_;
    std::uint64_t pending_ = 0; // the bytes of an unfinished word, the first lowest
    std::size_t length_ = 0;
};

std::uint64_t SipHash24(const HashKey& key, std::string_view data);

// A key from the kernel's random source (getrandom); throws std::system_error when it fails.
HashKey RandomHashKey();

} // namespace Share
