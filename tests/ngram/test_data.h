// Deterministic byte buffers for the n-gram tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace testdata {

using ByteVec = std::vector<std::uint8_t>;

// SplitMix64: adds a constant to the caller's state and returns a mixed copy, so the state alone
// decides what follows.
inline std::uint64_t splitmix(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// The seed is passed by value and serves as the running state, so equal arguments give equal
// bytes.
inline ByteVec random_bytes(std::size_t n, std::uint64_t seed) {
    ByteVec out(n);
    for (auto& b : out) b = static_cast<std::uint8_t>(splitmix(seed) >> 56);
    return out;
}

// Like an executable: runs of zeros, repeated short patterns and random stretches.
inline ByteVec mixed_bytes(std::size_t n, std::uint64_t seed) {
    ByteVec out;
    out.reserve(n);
    while (out.size() < n) {
        const std::uint64_t r = splitmix(seed);
        // Stretches are 16 to 527 bytes long.
        const std::size_t len = 16 + (r >> 8) % 512;
        switch (r % 3) {
            case 0: out.insert(out.end(), len, 0); break;
            case 1:
                // The index stays within the seven pattern bytes and does not reach the literal's
                // closing null.
                for (std::size_t i = 0; i < len; ++i) out.push_back(static_cast<std::uint8_t>("\x48\x89\xe5\xc3\x90\x0f\x1f"[i % 7]));
                break;
            default:
                for (std::size_t i = 0; i < len; ++i) out.push_back(static_cast<std::uint8_t>(splitmix(seed) >> 56));
        }
    }
    // The last stretch can run past n and is cut off here.
    out.resize(n);
    return out;
}

}  // namespace testdata
