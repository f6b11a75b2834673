/*
 * Hashes a message fed in pieces under a 16-byte key, and draws such keys from the kernel. add()
 * gathers bytes into 64-bit words and mixes each full one into the four state words through
 * absorb(). finish() works on a copy, so more can be added afterwards.
 */
#include "KeyedHash.h"

#include <sys/random.h>

#include <bit>
#include <cerrno>
#include <system_error>

namespace Share {

namespace {

std::uint64_t LittleEndian64(const std::uint8_t* bytes)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < 8; ++i)
        value |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
    return value;
}

void SipRound(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3)
{
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
}

} // namespace

SipHasher::SipHasher(const HashKey& key)
{
    const std::uint64_t k0 = LittleEndian64(key.data());
    const std::uint64_t k1 = LittleEndian64(key.data() + 8);
    v0_ = k0 ^ 0x736f6d6570736575ULL;
    v1_ = k1 ^ 0x646f72616e646f6dULL;
    v2_ = k0 ^ 0x6c7967656e657261ULL;
    v3_ = k1 ^ 0x7465646279746573ULL;
}

SipHasher& SipHasher::add(std::string_view bytes)
{
    const auto* next = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const std::uint8_t* const end = next + bytes.size();
    const auto take = [&] {
        // The byte's place in the whole message sets its shift, so the split into pieces does not
        // matter: with length_ at 10 it is 8 * 2 = 16 bits.
        pending_ |= static_cast<std::uint64_t>(*next++) << (8 * (length_ % 8));
        if (++length_ % 8 == 0) {
            absorb(pending_);
            pending_ = 0;
        }
    };
    // Up to a word's boundary byte by byte, then whole words, then what is left.
    while (next != end && length_ % 8 != 0)
        take();
    // If input is left here, length_ is a multiple of 8 and pending_ is zero, so whole words can
    // bypass it.
    for (; end - next >= 8; next += 8, length_ += 8)
        absorb(LittleEndian64(next));
    while (next != end)
        take();
    return *this;
}

std::uint64_t SipHasher::finish() const
{
    SipHasher last = *this;
    // The last word holds the 0 to 7 leftover bytes low and the length modulo 256 in its top byte,
    // so the two never overlap: a 10-byte message leaves two bytes in the low 16 bits.
    last.absorb(pending_ | (static_cast<std::uint64_t>(length_ & 0xFF) << 56));
    last.v2_ ^= 0xFF;
    for (int i = 0; i < 4; ++i)
        SipRound(last.v0_, last.v1_, last.v2_, last.v3_);
    return last.v0_ ^ last.v1_ ^ last.v2_ ^ last.v3_;
}

void SipHasher::absorb(std::uint64_t word)
{
    v3_ ^= word;
    SipRound(v0_, v1_, v2_, v3_);
    SipRound(v0_, v1_, v2_, v3_);
    v0_ ^= word;
}

std::uint64_t SipHash24(const HashKey& key, std::string_view data)
{
    return SipHasher(key).add(data).finish();
}

HashKey RandomHashKey()
{
    HashKey key{};
    std::size_t filled = 0;
    while (filled < key.size()) {
        // getrandom may return fewer bytes than asked for, so each call fills only what remains.
        const ssize_t got = getrandom(key.data() + filled, key.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        filled += static_cast<std::size_t>(got);
    }
    return key;
}

} // namespace Share
