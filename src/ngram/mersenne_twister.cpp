#include "ngram/mersenne_twister.h"

#include "support/failure.h"

namespace quorelfxp::ngram {

namespace {

constexpr std::uint32_t MATRIX_A = 0x9908b0dfU;
constexpr std::uint32_t UPPER_MASK = 0x80000000U;
constexpr std::uint32_t LOWER_MASK = 0x7fffffffU;

}  // namespace

MersenneTwister MersenneTwister::from_seed(std::uint32_t seed) {
    MersenneTwister mt;
    mt.state_[0] = seed;
    for (std::uint32_t i = 1; i < N; ++i) {
        const std::uint32_t prev = mt.state_[i - 1];
        mt.state_[i] = 1812433253U * (prev ^ (prev >> 30)) + i;
    }
    mt.position_ = 0;
    return mt;
}

void MersenneTwister::regenerate() {
    // In place and ascending: entries below i are already the new block.
    for (std::uint32_t i = 0; i < N; ++i) {
        const std::uint32_t y = (state_[i] & UPPER_MASK) | (state_[(i + 1) % N] & LOWER_MASK);
        std::uint32_t next = state_[(i + M) % N] ^ (y >> 1);
        if ((y & 1U) != 0) {
            next ^= MATRIX_A;
        }
        state_[i] = next;
    }
}

std::uint32_t MersenneTwister::next_u32() {
    if (position_ == 0) {
        regenerate();
    }
    check(position_ < N, "assertion failed: position < 624");
    std::uint32_t y = state_[position_];
    position_ = static_cast<std::uint16_t>((position_ + 1) % N);
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680U;
    y ^= (y << 15) & 0xefc60000U;
    y ^= y >> 18;
    return y;
}

std::uint64_t MersenneTwister::next_u64() {
    const std::uint64_t low = next_u32();
    const std::uint64_t high = next_u32();
    return low | (high << 32);
}

}  // namespace quorelfxp::ngram
