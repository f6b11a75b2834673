/*
 * Cuts the fuzzer's bytes into values and gives the targets a check that ends the process when it
 * fails. Every read moves one shared position forward, so the order of calls decides which bytes
 * become what, and the calls for the rest of the input belong last. Input that runs short yields
 * zeros or shorter strings, not a failure.
 */
#pragma once

// Shared by the fuzz targets: turning raw bytes into test input, and failing loudly.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Aborts, with no exception that the tested code might catch, so that the fuzzer records the
// input.
#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);     \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)

// Reads the input from the front, piece by piece.
class FuzzInput
{
public:
    // Keeps the pointer without copying, so the bytes must outlive this object.
    FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::uint8_t Byte()
    {
        if (size_ == 0)
            return 0;
        --size_;
        return *data_++;
    }

    std::int64_t Int64()
    {
        std::uint64_t value = 0;
        // The first byte ends up highest; missing ones count as zero.
        for (int i = 0; i < 8; ++i)
            value = value << 8 | Byte();
        std::int64_t result;
        std::memcpy(&result, &value, sizeof result);
        return result;
    }

    std::string Bytes(std::size_t count)
    {
        count = std::min(count, size_);
        std::string bytes(reinterpret_cast<const char*>(data_), count);
        data_ += count;
        size_ -= count;
        return bytes;
    }

    std::string Rest() { return Bytes(size_); }

    // UTF-16 code units, two bytes each, little-endian; any unit goes, lone surrogates too.
    std::u16string Units(std::size_t count)
    {
        std::u16string units;
        while (units.size() < count && size_ >= 2) {
            // Read in a statement of its own, as the operands of `|` have no fixed order.
            const std::uint8_t low = Byte();
            units += static_cast<char16_t>(low | Byte() << 8);
        }
        return units;
    }

    std::u16string RestUnits() { return Units(size_ / 2); }

private:
    const std::uint8_t* data_;
    std::size_t size_;
};
