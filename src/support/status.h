// The status codes of the two working exports, as the C interface numbers them.
#pragma once

#include <cstdint>

#include "quorelfxp.h"

namespace quorelfxp {

// The numbers are part of the C interface, so they are written out rather than left to the order
// of the enumerators. Inserting a name in the middle must not renumber the ones after it.
enum class FxStatus : std::uint32_t {
    Success = 0,
    InternalError = 1,
    InvalidElf = 2,
    BufferTooLarge = 3,
    ProgramHeadersOutOfBounds = 4,
    UnsupportedMachine = 5,
};

// Codes 0 and 1 mean the same as in FxStatus, but from 2 on the two enums differ: 2 is InvalidElf
// there and an incorrect length here. A raw number can be read only together with the export that
// returned it.
enum class PredictStatus : std::uint32_t {
    Success = 0,
    InternalError = 1,
    SerializedFeatureVectorsIncorrectLength = 2,
    SerializedFeatureVectorsChecksumFailure = 3,
    SerializedFeatureVectorsMetadataFailure = 4,
    SerializedLengthOverflowsUsize = 5,  // reserved, never returned
    PredictionFailure = 6,
};

// The public header numbers the same codes for C callers; the two must not drift.
static_assert(static_cast<std::uint32_t>(FxStatus::Success) == ZELT_FX_SUCCESS);
// Checked at compile time, so a number changed on one side alone stops the build. Each assertion
// covers just the pair it names; a new code needs its own line.
static_assert(static_cast<std::uint32_t>(FxStatus::InternalError) == ZELT_FX_INTERNAL_ERROR);
static_assert(static_cast<std::uint32_t>(FxStatus::InvalidElf) == ZELT_FX_INVALID_ELF);
static_assert(static_cast<std::uint32_t>(FxStatus::BufferTooLarge) == ZELT_FX_BUFFER_TOO_LARGE);
static_assert(static_cast<std::uint32_t>(FxStatus::ProgramHeadersOutOfBounds) ==
              ZELT_FX_PROGRAM_HEADERS_OUT_OF_BOUNDS);
static_assert(static_cast<std::uint32_t>(FxStatus::UnsupportedMachine) == ZELT_FX_UNSUPPORTED_MACHINE);

static_assert(static_cast<std::uint32_t>(PredictStatus::Success) == ZELT_PREDICT_SUCCESS);
static_assert(static_cast<std::uint32_t>(PredictStatus::InternalError) == ZELT_PREDICT_INTERNAL_ERROR);
static_assert(static_cast<std::uint32_t>(PredictStatus::SerializedFeatureVectorsIncorrectLength) ==
              ZELT_PREDICT_SERIALIZED_FEATURE_VECTORS_INCORRECT_LENGTH);
static_assert(static_cast<std::uint32_t>(PredictStatus::SerializedFeatureVectorsChecksumFailure) ==
              ZELT_PREDICT_SERIALIZED_FEATURE_VECTORS_CHECKSUM_FAILURE);
static_assert(static_cast<std::uint32_t>(PredictStatus::SerializedFeatureVectorsMetadataFailure) ==
              ZELT_PREDICT_SERIALIZED_FEATURE_VECTORS_METADATA_FAILURE);
// The reserved code is checked as well, which keeps 5 taken and PredictionFailure at 6.
static_assert(static_cast<std::uint32_t>(PredictStatus::SerializedLengthOverflowsUsize) ==
              ZELT_PREDICT_SERIALIZED_LENGTH_OVERFLOWS_USIZE);
static_assert(static_cast<std::uint32_t>(PredictStatus::PredictionFailure) == ZELT_PREDICT_PREDICTION_FAILURE);

}  // namespace quorelfxp
