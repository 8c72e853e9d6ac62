// A process of its own: the shared booster starts empty here. A failed load
// leaves it empty and the next prediction loads again; once loaded, the image
// is never read again.
#include <atomic>
#include <string>

#include <gtest/gtest.h>

#include "predict/model_image.h"
#include "predict_test_support.h"
#include "xgboost_logging.h"

using namespace qx_test;
namespace qp = quorelfxp::predict;
using Status = quorelfxp::PredictStatus;

namespace {

std::atomic<int> truncated_reads{0};
std::atomic<int> intact_reads{0};

quorelfxp::Bytes truncated_image() {
    ++truncated_reads;
    quorelfxp::Bytes image = qp::embedded_model_image();
    return image.first(image.size() / 3);
}

quorelfxp::Bytes intact_image() {
    ++intact_reads;
    return qp::embedded_model_image();
}

}  // namespace

TEST(SharedBoosterSlot, FailedLoadLeavesTheSlotEmptyAndTheNextCallLoads) {
    const Buffer b = written(feature_values(875, 21), {183, 1, 875, 5});

    Prediction dirty, pup;
    mark(dirty);
    mark(pup);
    // The load is held quiet, yet its error is reported, and the thread's
    // logging level is given back on the failed path too.
    ASSERT_TRUE(quorelfxp::testing::set_xgboost_verbosity(2));
    testing::internal::CaptureStderr();
    EXPECT_EQ(predict(truncated_image, b, &dirty, &pup), Status::PredictionFailure);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_of(err, "xgboost error: xgboost failure: "), 1u) << err;
    EXPECT_EQ(quorelfxp::testing::xgboost_verbosity(), 2);
    EXPECT_TRUE(untouched(dirty) && untouched(pup));

    // Still empty: the image is read again, and fails again.
    testing::internal::CaptureStderr();
    EXPECT_EQ(predict(truncated_image, b, &dirty, &pup), Status::PredictionFailure);
    (void)testing::internal::GetCapturedStderr();
    EXPECT_EQ(truncated_reads, 2);

    EXPECT_EQ(predict(intact_image, b, &dirty, &pup), Status::Success);
    EXPECT_EQ(intact_reads, 1);
    EXPECT_EQ(dirty.architecture, 183);

    // Loaded: the slot keeps its booster and reads no image any more.
    const float score = dirty.score;
    EXPECT_EQ(predict(truncated_image, b, &dirty, &pup), Status::Success);
    EXPECT_EQ(predict(intact_image, b, &dirty, &pup), Status::Success);
    EXPECT_EQ(truncated_reads, 2);
    EXPECT_EQ(intact_reads, 1);
    EXPECT_EQ(dirty.score, score);
}
