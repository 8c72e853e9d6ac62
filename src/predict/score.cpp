/*
 * Reduces the model's per-row outputs to one score and grades it against a descending table of
 * thresholds.
 */
#include "predict/score.h"

#include <bit>
#include <cmath>

#include "support/failure.h"

namespace quorelfxp::predict {

float highest_score(std::span<const float> outputs) {
    check(!outputs.empty(), "assertion failed: !outputs.is_empty()");
    float best = outputs[0];
    for (float value : outputs.subspan(1)) {
        if (std::isnan(best) || std::isnan(value)) {
            fail("model outputs cannot be ordered: a NaN is among them");
        }
        if (!(best > value)) {
            best = value;
        }
    }
    return best;
}

std::uint32_t confidence_level(float score) {
    for (std::uint32_t i = 0; i < 4; ++i) {
        // A score of 0.9 misses the first two thresholds and reaches 0.8935143 at i = 2, which
        // gives level 2.
        if (score >= std::bit_cast<float>(LEVEL_THRESHOLD_BITS[i])) {
            return 4 - i;
        }
    }
    return 0;
}

}  // namespace quorelfxp::predict
