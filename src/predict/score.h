// From the model's per-row outputs to the verdict: the highest output and its
// confidence level.
#pragma once

#include <cstdint>
#include <span>

namespace quorelfxp::predict {

// The level thresholds as single-precision bit patterns, level 4 first.
inline constexpr std::uint32_t LEVEL_THRESHOLD_BITS[4] = {
    0x3F7E6B8B,  // level 4: 0.9938285
    0x3F73850A,  // level 3: 0.95124876
    0x3F64BD5A,  // level 2: 0.8935143
    0x3F45CA94,  // level 1: 0.77262235
};

// The maximum of one or more outputs; among equal values the later one wins.
// A NaN compared with anything is an internal failure; a single NaN is
// returned as it is.
float highest_score(std::span<const float> outputs);

// 4 to 1 for the first threshold that the score reaches, else 0 (NaN included).
std::uint32_t confidence_level(float score);

}  // namespace quorelfxp::predict
