// A process of its own: an internal failure inside the shared booster's lock
// poisons it for good; one before or after the locked region does not.
#include <string>

#include <gtest/gtest.h>

#include "predict/model_image.h"
#include "predict/shared_booster.h"
#include "predict_test_support.h"

using namespace qx_test;
namespace qx = quorelfxp;
namespace qp = quorelfxp::predict;
using Status = quorelfxp::PredictStatus;

namespace {

Status run(const Buffer& b) {
    Prediction dirty, pup;
    mark(dirty);
    mark(pup);
    return predict(qp::embedded_model_image, b, &dirty, &pup);
}

template <class F>
std::string internal_failure_of(F&& f) {
    try {
        f();
    } catch (const qx::InternalFailure& failure) {
        return message_of(failure);
    }
    return "<no internal failure>";
}

}  // namespace

TEST(SharedBoosterPoison, OnlyAFailureInsideTheLockPoisonsIt) {
    const Buffer good = written(feature_values(875, 31), {62, 1, 875, 5});
    ASSERT_EQ(run(good), Status::Success);

    // Before the lock: a row of the wrong length.
    EXPECT_NE(internal_failure_of([&] { (void)run(written(std::vector<float>(876, 0.0f), {62, 1, 876, 5})); }),
              "<no internal failure>");
    ASSERT_EQ(run(good), Status::Success);

    // After the lock was given back.
    EXPECT_EQ(internal_failure_of([&] {
                  auto r = qp::with_shared_booster(qp::embedded_model_image, [](const qp::Booster&) {
                      return qx::Result<qx::Vec<float>, qp::XgboostError>(qx::Vec<float>{});
                  });
                  (void)r;
                  qx::fail("after the unlock");
              }),
              "after the unlock");
    ASSERT_EQ(run(good), Status::Success);

    // Inside the lock.
    EXPECT_EQ(internal_failure_of([&] {
                  (void)qp::with_shared_booster(qp::embedded_model_image, [](const qp::Booster&) {
                      qx::fail("while holding the lock");
                      return qx::Result<qx::Vec<float>, qp::XgboostError>(qx::Vec<float>{});
                  });
              }),
              "while holding the lock");

    // Poisoned for good, even for valid buffers.
    for (int i = 0; i < 3; ++i) {
        const std::string message = internal_failure_of([&] { (void)run(good); });
        EXPECT_NE(message.find("poisoned"), std::string::npos) << message;
    }
}
