// Adler-32 written out from its definition, independent of the library's
// checksum, for tests that build or check serialized buffers by hand.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorelfxp::testing {

inline std::uint32_t reference_adler32(const std::uint8_t* p, std::size_t n) {
    std::uint32_t a = 1, b = 0;
    for (std::size_t i = 0; i < n; ++i) {
        a = (a + p[i]) % 65521;
        b = (b + a) % 65521;
    }
    return b << 16 | a;
}

}  // namespace quorelfxp::testing
