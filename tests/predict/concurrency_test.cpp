// A process of its own: many threads make the first prediction at once. The
// model is loaded once, every thread gets the same verdict, and the library
// starts no threads of its own.

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "predict/model_image.h"
#include "predict_test_support.h"
#include "thread_count.h"

using namespace qx_test;
using quorelfxp::testing::thread_count;
namespace qp = quorelfxp::predict;
using Status = quorelfxp::PredictStatus;

namespace {

std::atomic<int> image_reads{0};

quorelfxp::Bytes counted_image() {
    ++image_reads;
    return qp::embedded_model_image();
}

}  // namespace

TEST(SharedBoosterConcurrency, ConcurrentFirstPredictionsLoadOnceOnTheCallingThreads) {
    const int threads_before = thread_count();
    ASSERT_GT(threads_before, 0);

    constexpr int THREADS = 8;
    constexpr int ROUNDS = 5;
    const Buffer b = written([] {
        std::vector<float> v;
        for (int k = 0; k < 3; ++k) {
            auto row = feature_values(875, 40 + static_cast<std::uint64_t>(k));
            v.insert(v.end(), row.begin(), row.end());
        }
        return v;
    }(), {62, 3, 875, 5});

    std::atomic<int> waiting{THREADS};
    std::vector<Prediction> results(THREADS * ROUNDS);
    std::vector<Status> statuses(THREADS * ROUNDS, Status::InternalError);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            --waiting;
            while (waiting.load() > 0) {
            }
            for (int r = 0; r < ROUNDS; ++r) {
                Prediction pup;
                mark(pup);
                statuses[static_cast<std::size_t>(t * ROUNDS + r)] =
                    predict(counted_image, b, &results[static_cast<std::size_t>(t * ROUNDS + r)], &pup);
            }
        });
    }
    for (auto& t : threads) t.join();

    EXPECT_EQ(image_reads, 1);
    for (std::size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(statuses[i], Status::Success);
        EXPECT_EQ(results[i].score, results[0].score);
        EXPECT_EQ(results[i].level, results[0].level);
    }
    // Evaluation ran on the callers' threads: no pool was left behind.
    for (int i = 0; i < 20; ++i) {
        Prediction dirty, pup;
        mark(dirty);
        mark(pup);
        ASSERT_EQ(predict(counted_image, b, &dirty, &pup), Status::Success);
    }
    EXPECT_EQ(thread_count(), threads_before);
}
