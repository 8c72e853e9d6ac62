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

    // Inline: the sampler draws two per sample, and a call would cost more
    // than reading the output that the block's regeneration tempered.
    std::uint32_t next_u32() {
        if (position_ == 0) {
            regenerate();
        }
        const std::uint32_t y = tempered_[position_];
        position_ = static_cast<std::uint16_t>(position_ + 1 == N ? 0 : position_ + 1);
        return y;
    }
    // Two outputs: the first is the low half, the second the high half.
    std::uint64_t next_u64() {
        const std::uint64_t low = next_u32();
        const std::uint64_t high = next_u32();
        return low | (high << 32);
    }

    // Index of the state word that the next output reads (0: regenerate first).
    std::uint16_t position() const { return position_; }

private:
    MersenneTwister() = default;
    // The next block of state, and its outputs tempered all at once.
    void regenerate();

    std::array<std::uint32_t, N> state_{};
    std::array<std::uint32_t, N> tempered_{};
    std::uint16_t position_ = 0;
};

}  // namespace quorelfxp::ngram
