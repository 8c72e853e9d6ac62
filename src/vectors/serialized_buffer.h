// The serialized buffer of feature vectors, the only thing that passes from
// extraction to prediction:
//
//   M (4 bytes, big-endian) | metadata JSON (M bytes) | n x l values (each
//   4 bytes, big-endian IEEE-754 bits) | Adler-32 of all before (4 bytes, big-endian)
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "quorelfxp.h"
#include "support/alloc.h"
#include "support/bytes.h"
#include "support/result.h"
#include "support/status.h"
#include "vectors/metadata.h"

namespace quorelfxp::vectors {

// A block from the C allocator (free releases it), owned until handed over.
class SerializedBlock {
public:
    SerializedBlock(std::uint8_t* data, std::size_t len) noexcept : data_(data), len_(len) {}
    SerializedBlock(SerializedBlock&& other) noexcept : data_(other.data_), len_(other.len_) {
        other.data_ = nullptr;
        other.len_ = 0;
    }
    SerializedBlock& operator=(SerializedBlock&& other) noexcept;
    SerializedBlock(const SerializedBlock&) = delete;
    SerializedBlock& operator=(const SerializedBlock&) = delete;
    ~SerializedBlock();

    Bytes bytes() const { return Bytes(data_, len_); }

    // Hands the block over; the caller releases it with free (through
    // zelt_serialized_feature_vectors_free).
    SerializedFeatureVectors release() && noexcept;

private:
    std::uint8_t* data_;
    std::size_t len_;
};

// Writes one vector of all `values` with the record V1 {n = 1, l = values.size(), e}.
// More than 4294967295 values is an internal failure.
SerializedBlock serialize_feature_vectors(std::span<const float> values, const ExtractionMetadata& e);

// The n vectors of l values each that a buffer holds, in one block of
// exactly n x l values: n may be large when l is 0, and then nothing is stored.
class VectorList {
public:
    VectorList(std::uint32_t count, std::uint32_t length, Vec<float> values);

    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    std::size_t vector_length() const { return length_; }

    // Vector i, i < size().
    std::span<const float> operator[](std::size_t i) const;

    // All values, the vectors one after another.
    std::span<const float> values() const { return values_; }
    // Takes the storage of all values; for a list of one vector, that vector.
    Vec<float> into_values() && { return std::move(values_); }

private:
    std::size_t count_;
    std::size_t length_;
    Vec<float> values_;
};

struct DeserializedFeatureVectors {
    V1 metadata;  // the only version the reader accepts
    VectorList vectors;
};

// Checks and reads a buffer, in this order: length at least 8 (else 2), the
// Adler-32 trailer (3), the metadata length (2), the metadata text (4), the
// value section's length against n x l (2), the version (4 for "2.0").
// Writes nothing to standard error; the buffer is not referenced afterwards.
Result<DeserializedFeatureVectors, PredictStatus> deserialize_feature_vectors(Bytes buffer);

// `value` as unsigned 32 bits, or an internal failure "<what>: <reason>".
std::uint32_t checked_u32(std::uint64_t value, std::string_view what);

}  // namespace quorelfxp::vectors
