#include "ngram/mersenne_twister.h"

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

namespace {

// Branch-free, so that the loops below run in vector lanes.
std::uint32_t twist(std::uint32_t upper, std::uint32_t lower, std::uint32_t far) {
    const std::uint32_t y = (upper & UPPER_MASK) | (lower & LOWER_MASK);
    return far ^ (y >> 1) ^ ((0U - (y & 1U)) & MATRIX_A);
}

}  // namespace

void MersenneTwister::regenerate() {
    // In place and ascending: entries below i are already the new block. The
    // loop is split where (i + 1) and (i + M) wrap around, instead of taking
    // both modulo N at every step.
    std::uint32_t i = 0;
    for (; i < N - M; ++i) {
        state_[i] = twist(state_[i], state_[i + 1], state_[i + M]);
    }
    for (; i < N - 1; ++i) {
        state_[i] = twist(state_[i], state_[i + 1], state_[i + M - N]);
    }
    state_[N - 1] = twist(state_[N - 1], state_[0], state_[M - 1]);

    for (std::uint32_t j = 0; j < N; ++j) {
        std::uint32_t y = state_[j];
        y ^= y >> 11;
        y ^= (y << 7) & 0x9d2c5680U;
        y ^= (y << 15) & 0xefc60000U;
        y ^= y >> 18;
        tempered_[j] = y;
    }
}

}  // namespace quorelfxp::ngram
