#include "predict/predict.h"

#include "support/failure.h"

namespace quorelfxp::predict {

PredictStatus predict_serialized_feature_vectors(const std::uint8_t* serialized_feature_vectors,
                                                 std::uint64_t serialized_feature_vectors_len,
                                                 Prediction* out_dirty_prediction,
                                                 Prediction* out_pup_adware_prediction) {
    check(serialized_feature_vectors != nullptr,
          "assertion failed: !serialized_feature_vectors.is_null()");
    check(out_dirty_prediction != nullptr, "assertion failed: !out_dirty_prediction.is_null()");
    check(out_pup_adware_prediction != nullptr,
          "assertion failed: !out_pup_adware_prediction.is_null()");
    (void)serialized_feature_vectors_len;
    fail("prediction is not available yet");
}

}  // namespace quorelfxp::predict
