// The MT19937 generator behind the n-gram sampler. Each pass owns one, seeded
// with the pass's seed, so a pass depends only on the file and the seed.
#pragma once

#include <array>
#include <cstdint>

namespace quorelfxp::ngram {

class MersenneTwister {
public:
    static constexpr std::uint16_t N = 624;
    static constexpr std::uint16_t M = 397;

    static MersenneTwister from_seed(std::uint32_t seed);

    std::uint32_t next_u32();
    // Two outputs: the first is the low half, the second the high half.
    std::uint64_t next_u64();

    // Index of the state word that the next output reads (0: regenerate first).
    std::uint16_t position() const { return position_; }

private:
    MersenneTwister() = default;
    void regenerate();

    std::array<std::uint32_t, N> state_{};
    std::uint16_t position_ = 0;
};

}  // namespace quorelfxp::ngram
