// The status codes of the two working exports, as the C interface numbers them.
#pragma once

#include <cstdint>

namespace quorelfxp {

enum class FxStatus : std::uint32_t {
    Success = 0,
    InternalError = 1,
    InvalidElf = 2,
    BufferTooLarge = 3,
    ProgramHeadersOutOfBounds = 4,
    UnsupportedMachine = 5,
};

enum class PredictStatus : std::uint32_t {
    Success = 0,
    InternalError = 1,
    SerializedFeatureVectorsIncorrectLength = 2,
    SerializedFeatureVectorsChecksumFailure = 3,
    SerializedFeatureVectorsMetadataFailure = 4,
    SerializedLengthOverflowsUsize = 5,  // reserved, never returned
    PredictionFailure = 6,
};

}  // namespace quorelfxp
