// Read-only views of caller memory, fixed-width integers in them, and the
// arithmetic on offsets and sizes taken from files.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace quorelfxp {

using Bytes = std::span<const std::uint8_t>;

// The unsigned integer of sizeof(T) bytes at `p`, most significant byte first
// when Big. The caller has made sure that the bytes are there. One load and at
// most one byte swap: the n-gram sampler reads a word this way per sample.
template <class T, bool Big>
inline T load_uint(const std::uint8_t* p) {
    static_assert(sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8);
    T v = 0;
    std::memcpy(&v, p, sizeof(T));
    if constexpr (Big != (std::endian::native == std::endian::big)) {
        if constexpr (sizeof(T) == 2) {
            v = __builtin_bswap16(v);
        } else if constexpr (sizeof(T) == 4) {
            v = __builtin_bswap32(v);
        } else {
            v = __builtin_bswap64(v);
        }
    }
    return v;
}

inline std::uint32_t load_u32_be(const std::uint8_t* p) { return load_uint<std::uint32_t, true>(p); }

constexpr void store_u32_be(std::uint8_t* out, std::uint32_t value) {
    out[0] = static_cast<std::uint8_t>(value >> 24);
    out[1] = static_cast<std::uint8_t>(value >> 16);
    out[2] = static_cast<std::uint8_t>(value >> 8);
    out[3] = static_cast<std::uint8_t>(value);
}

// Holds any product of two 64-bit values, and any sum of up to 2^64 of them.
__extension__ typedef unsigned __int128 U128;

// Saturating unsigned 64-bit arithmetic for offsets taken from files.
constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t s = a + b;
    return s < a ? UINT64_MAX : s;
}

constexpr std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t p = 0;
    return __builtin_mul_overflow(a, b, &p) ? UINT64_MAX : p;
}

}  // namespace quorelfxp
