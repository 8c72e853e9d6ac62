// Read-only views of caller memory.
#pragma once

#include <cstdint>
#include <span>

namespace quorelfxp {

using Bytes = std::span<const std::uint8_t>;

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
