// Shared helpers of the structural tests: parsing built files and reading
// values by their bit patterns (NaN and the sign of zero matter).
#pragma once

#include <bit>
#include <cstdint>

#include <gtest/gtest.h>

#include "elf/file_header.h"
#include "elf/structures_end.h"
#include "elf_builder.h"
#include "structural/structural_features.h"

namespace quorelfxp::testing {

inline elf::FileHeader parse_or_fail(const ByteVec& file) {
    auto r = elf::parse_file_header(Bytes(file.data(), file.size()));
    EXPECT_TRUE(r.is_ok());
    return r.value();
}

// The driver as extraction calls it, with the end of the structures that
// extraction would hand it.
inline structural::StructuralFeatures structural_features_of(const elf::FileHeader& header) {
    return structural::extract_structural_features(header, elf::elf_structures_end(header));
}

inline std::uint32_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }

inline std::uint32_t bits_at(const structural::StructuralFeatures& v, std::size_t i) { return bits(v.get(i)); }

inline bool is_nan_value(const structural::StructuralFeatures& v, std::size_t i) {
    return bits_at(v, i) == structural::NOT_AVAILABLE_BITS;
}

// Compares bit patterns, so 0.0 and -0.0 differ and NaN equals itself.
#define EXPECT_VALUE(features, index, expected) \
    EXPECT_EQ(::quorelfxp::testing::bits_at(features, index), ::quorelfxp::testing::bits(expected)) \
        << "index " << (index) << ": " << (features).get(index) << " vs " << (expected)

}  // namespace quorelfxp::testing
