// The body of zelt_predict_elf.
#pragma once

#include <cstdint>

#include "quorelfxp.h"
#include "support/status.h"

namespace quorelfxp::predict {

PredictStatus predict_serialized_feature_vectors(const std::uint8_t* serialized_feature_vectors,
                                                 std::uint64_t serialized_feature_vectors_len,
                                                 Prediction* out_dirty_prediction,
                                                 Prediction* out_pup_adware_prediction);

}  // namespace quorelfxp::predict
