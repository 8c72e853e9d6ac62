/*
 * Turns plain lists into types whose length has been checked, and back again. The private
 * constructors are reached through the try_from functions, so the length is tested once on the way
 * in; moving the contents out is what can break it later, and the accessors values() and first()
 * check for that.
 */
#include "vectors/feature_vector.h"

#include <cinttypes>

#include "support/failure.h"

namespace quorelfxp::vectors {

String to_string(const FixedLengthConversionError& error) {
    return format("FixedLengthConversionError { required: %" PRIu64 ", received: %" PRIu64 " }",
                  error.required, error.received);
}

String to_string(const EmptyVecError&) { return String("EmptyVecError"); }

Result<FeatureVector, FixedLengthConversionError> FeatureVector::try_from(Vec<float> values) {
    if (values.size() != FEATURE_VECTOR_LENGTH) {
        return err(FixedLengthConversionError{FEATURE_VECTOR_LENGTH, values.size()});
    }
    return FeatureVector(std::move(values));
}

// For example, 619 structural and 256 n-gram values make the 875 that try_from() demands.
FeatureVector FeatureVector::concatenate(std::span<const float> first, Vec<float> second) {
    Vec<float> values;
    // Room for the full length up front, so a correct total is copied without reallocating.
    values.reserve(FEATURE_VECTOR_LENGTH);
    values.insert(values.end(), first.begin(), first.end());
    values.insert(values.end(), second.begin(), second.end());
    // Frees the storage of `second` now, as its values have been copied, instead of holding it
    // until the function returns.
    Vec<float>().swap(second);
    auto converted = try_from(std::move(values));
    if (!converted.is_ok()) {
        String message("feature values must make one fixed-length vector: ");
        message += to_string(converted.error());
        fail(message);
    }
    return std::move(converted).value();
}

std::span<const float, FEATURE_VECTOR_LENGTH> FeatureVector::values() const {
    // Only a moved-from vector can be short; never hand out a view past its storage.
    check(values_.size() == FEATURE_VECTOR_LENGTH,
          "assertion failed: values.len() == FEATURE_VECTOR_LENGTH");
    return std::span<const float, FEATURE_VECTOR_LENGTH>(values_.data(), FEATURE_VECTOR_LENGTH);
}

// Leaves this vector without its values, so a later values() call on it fails the length check.
Vec<float> FeatureVector::into_values() && { return std::move(values_); }

Result<NonEmptyFeatureVectors, EmptyVecError> NonEmptyFeatureVectors::try_from(
    Vec<FeatureVector> vectors) {
    if (vectors.empty()) {
        return err(EmptyVecError{});
    }
    return NonEmptyFeatureVectors(std::move(vectors));
}

const FeatureVector& NonEmptyFeatureVectors::first() const {
    // front() on an empty list is undefined, and into_vec() can leave this one empty.
    check(!vectors_.empty(), "assertion failed: !vectors.is_empty()");
    return vectors_.front();
}

Vec<FeatureVector> NonEmptyFeatureVectors::into_vec() && { return std::move(vectors_); }

}  // namespace quorelfxp::vectors
