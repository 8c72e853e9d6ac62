// The fixed-length feature vector that the model judges, the errors of its
// length-checked conversions, and the non-empty list of vectors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "support/alloc.h"
#include "support/result.h"

namespace quorelfxp::vectors {

// Values per feature vector: 619 structural values and 256 n-gram values.
inline constexpr std::size_t FEATURE_VECTOR_LENGTH = 875;

struct FixedLengthConversionError {
    std::uint64_t required;
    std::uint64_t received;

    bool operator==(const FixedLengthConversionError&) const = default;
};

// "FixedLengthConversionError { required: 875, received: 876 }"
String to_string(const FixedLengthConversionError& error);

struct EmptyVecError {
    bool operator==(const EmptyVecError&) const = default;
};

// "EmptyVecError"
String to_string(const EmptyVecError& error);

class FeatureVector {
public:
    // Keeps the storage of `values` when it holds exactly 875 values;
    // otherwise releases it and reports the length it had.
    static Result<FeatureVector, FixedLengthConversionError> try_from(Vec<float> values);

    // The values of `first` followed by those of `second`, in storage with
    // room for 875 values. A total other than 875 is an internal failure
    // whose report carries the conversion error's text.
    static FeatureVector concatenate(std::span<const float> first, Vec<float> second);

    std::span<const float, FEATURE_VECTOR_LENGTH> values() const;

    // Takes the vector apart into its plain list of values.
    Vec<float> into_values() &&;

private:
    explicit FeatureVector(Vec<float> values) : values_(std::move(values)) {}

    Vec<float> values_;
};

// A list of feature vectors that holds at least one.
class NonEmptyFeatureVectors {
public:
    // Keeps the list and its storage when it holds a vector; EmptyVecError otherwise.
    static Result<NonEmptyFeatureVectors, EmptyVecError> try_from(Vec<FeatureVector> vectors);

    std::size_t size() const { return vectors_.size(); }
    const FeatureVector& first() const;
    const FeatureVector& operator[](std::size_t i) const { return vectors_[i]; }
    auto begin() const { return vectors_.begin(); }
    auto end() const { return vectors_.end(); }

    Vec<FeatureVector> into_vec() &&;

private:
    explicit NonEmptyFeatureVectors(Vec<FeatureVector> vectors) : vectors_(std::move(vectors)) {}

    Vec<FeatureVector> vectors_;
};

}  // namespace quorelfxp::vectors
