// A process of its own: the shared booster's lock cannot be made. The first
// prediction reports the system error once; every later one fails too, and
// the model is never loaded.
#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "predict/model_image.h"
#include "predict_test_support.h"

using namespace qx_test;
namespace qp = quorelfxp::predict;

namespace {

std::atomic<bool> refuse_mutex_type{false};
std::atomic<int> image_reads{0};

quorelfxp::Bytes counted_image() {
    ++image_reads;
    return qp::embedded_model_image();
}

// The message of the internal failure that a prediction raises, and what
// it wrote to standard error.
struct Outcome {
    std::string message = "<no internal failure>";
    std::string report;
};

Outcome predict_expecting_failure(const Buffer& b) {
    Outcome out;
    Prediction dirty, pup;
    mark(dirty);
    mark(pup);
    testing::internal::CaptureStderr();
    try {
        (void)predict(counted_image, b, &dirty, &pup);
    } catch (const quorelfxp::InternalFailure& f) {
        out.message = message_of(f);
    }
    out.report = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(untouched(dirty) && untouched(pup));
    return out;
}

}  // namespace

// Stands in for the C library's, which it calls unless told to refuse.
extern "C" int pthread_mutexattr_settype(pthread_mutexattr_t* attr, int type) noexcept {
    if (refuse_mutex_type) return EINVAL;
    using Real = int (*)(pthread_mutexattr_t*, int);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "pthread_mutexattr_settype"));
    return real(attr, type);
}

TEST(SharedBoosterCreation, FailureIsReportedOnceAndEveryLaterPredictionFails) {
    const Buffer b = written(feature_values(875, 51), {62, 1, 875, 5});

    refuse_mutex_type = true;
    const Outcome first = predict_expecting_failure(b);
    refuse_mutex_type = false;
    EXPECT_NE(first.message, "<no internal failure>");
    EXPECT_EQ(count_of(first.report, "' failed at "), 1u) << first.report;
    EXPECT_NE(first.report.find("pthread_mutexattr_settype"), std::string::npos) << first.report;
    EXPECT_NE(first.report.find(std::strerror(EINVAL)), std::string::npos) << first.report;

    // The mutex could be made now, but creation runs only once.
    for (int i = 0; i < 2; ++i) {
        const Outcome later = predict_expecting_failure(b);
        EXPECT_NE(later.message.find("once-only initialisation failed"), std::string::npos) << later.message;
        EXPECT_EQ(count_of(later.report, "' failed at "), 1u) << later.report;
    }
    EXPECT_EQ(image_reads, 0);
}
