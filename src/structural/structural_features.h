// The 619 structural values of a file, created as NaN ("not available"), and
// the driver that fills them from a parsed header.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "elf/file_header.h"
#include "structural/structural_layout.h"

namespace quorelfxp::structural {

// The quiet NaN that every value starts as; the model reads it as absent.
inline constexpr std::uint32_t NOT_AVAILABLE_BITS = 0x7FC00000u;

class StructuralFeatures {
public:
    StructuralFeatures();

    // Every write names its index; 619 or more is an internal failure.
    void set(std::size_t index, float value);
    float get(std::size_t index) const;

    static constexpr std::size_t size() { return STRUCTURAL_FEATURE_COUNT; }
    std::span<const float, STRUCTURAL_FEATURE_COUNT> values() const { return values_; }

private:
    std::array<float, STRUCTURAL_FEATURE_COUNT> values_;
};

// Integers become values by rounding the unsigned integer to the nearest
// single-precision value; flags and one-hot values are exactly 0.0 or 1.0.
constexpr float feature_value(std::uint64_t n) { return static_cast<float>(n); }
constexpr float feature_flag(bool b) { return b ? 1.0f : 0.0f; }

// Reads both header tables once and runs every block in its fixed order.
// `structures_end` is `elf_structures_end(header)`, which the caller already
// needs and passes in so that it is worked out once per file. Never fails for
// a header that the parser accepted; a pure function of its input.
StructuralFeatures extract_structural_features(const elf::FileHeader& header, std::uint64_t structures_end);

}  // namespace quorelfxp::structural
