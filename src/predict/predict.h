// The body of zelt_predict_elf: a serialized buffer of feature vectors in,
// the two verdict records out.
#pragma once

#include <cstdint>

#include "predict/shared_booster.h"
#include "quorelfxp.h"
#include "support/status.h"

namespace quorelfxp::predict {

// Columns of the model's input matrix: 0.0, then the 875 values of a row.
inline constexpr std::uint64_t MODEL_COLUMNS = 876;

PredictStatus predict_serialized_feature_vectors(const std::uint8_t* serialized_feature_vectors,
                                                 std::uint64_t serialized_feature_vectors_len,
                                                 Prediction* out_dirty_prediction,
                                                 Prediction* out_pup_adware_prediction);

// The same, loading `model_image()` into the shared booster if it is empty;
// the exported function passes the embedded image.
PredictStatus predict_with_model_image(ModelImageSource model_image,
                                       const std::uint8_t* serialized_feature_vectors,
                                       std::uint64_t serialized_feature_vectors_len,
                                       Prediction* out_dirty_prediction,
                                       Prediction* out_pup_adware_prediction);

}  // namespace quorelfxp::predict
