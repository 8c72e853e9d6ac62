/*
 * Stores the feature values in an array that starts out marked not available and checks the index
 * on each access.
 */
#include "structural/structural_features.h"

#include <bit>

#include "support/failure.h"

namespace quorelfxp::structural {

StructuralFeatures::StructuralFeatures() {
    // The bits are taken over unchanged; a numeric conversion would store another value.
    values_.fill(std::bit_cast<float>(NOT_AVAILABLE_BITS));
}

void StructuralFeatures::set(std::size_t index, float value) {
    check(index < STRUCTURAL_FEATURE_COUNT, "assertion failed: index < N");
    values_[index] = value;
}

float StructuralFeatures::get(std::size_t index) const {
    check(index < STRUCTURAL_FEATURE_COUNT, "assertion failed: index < N");
    return values_[index];
}

}  // namespace quorelfxp::structural
