// Fixed-width unsigned readers over the front of a byte view.
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/bytes.h"
#include "support/result.h"

namespace quorelfxp::elf {

template <class T>
struct Read {
    T value;
    Bytes rest;
};

// The count of bytes still needed, 1 to the width.
struct Incomplete {
    std::size_t needed;
};

namespace detail {
template <class T, bool Big>
inline Result<Read<T>, Incomplete> read_uint(Bytes in) {
    constexpr std::size_t W = sizeof(T);
    if (in.size() < W) {
        return err(Incomplete{W - in.size()});
    }
    T v = 0;
    for (std::size_t i = 0; i < W; ++i) {
        std::size_t shift = Big ? 8 * (W - 1 - i) : 8 * i;
        v = static_cast<T>(v | static_cast<T>(static_cast<T>(in[i]) << shift));
    }
    return Read<T>{v, in.subspan(W)};
}
}  // namespace detail

inline Result<Read<std::uint16_t>, Incomplete> read_u16_le(Bytes in) { return detail::read_uint<std::uint16_t, false>(in); }
inline Result<Read<std::uint16_t>, Incomplete> read_u16_be(Bytes in) { return detail::read_uint<std::uint16_t, true>(in); }
inline Result<Read<std::uint32_t>, Incomplete> read_u32_le(Bytes in) { return detail::read_uint<std::uint32_t, false>(in); }
inline Result<Read<std::uint32_t>, Incomplete> read_u32_be(Bytes in) { return detail::read_uint<std::uint32_t, true>(in); }
inline Result<Read<std::uint64_t>, Incomplete> read_u64_le(Bytes in) { return detail::read_uint<std::uint64_t, false>(in); }
inline Result<Read<std::uint64_t>, Incomplete> read_u64_be(Bytes in) { return detail::read_uint<std::uint64_t, true>(in); }

}  // namespace quorelfxp::elf
