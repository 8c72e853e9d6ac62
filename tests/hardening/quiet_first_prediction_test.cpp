// A host's standard error may be a log, or a pipe whose reader has gone: a
// first prediction, which loads the model, writes nothing to it, and leaves
// the tree library's logging level of every thread as the host set it.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "child_process.h"
#include "elf_builder.h"
#include "quorelfxp.h"
#include "xgboost_logging.h"

using namespace quorelfxp::testing;
using qx_test::ChildEnd;
using qx_test::SharedArray;

namespace {

struct Levels {
    int loading_before = -1;
    int loading_after = -1;
    int other_after = -1;
    unsigned status = 99;
};

}  // namespace

// Each case in a fresh child, whose first prediction loads the model. The
// loading thread starts at the library's default, which shows the load's
// warning, or at a level the host chose; another thread holds a level of its
// own all along.
TEST(QuietFirstPrediction, WritesNothingAndLeavesEveryThreadsLoggingLevel) {
    const ByteVec file = minimal_executable(ELF64_LE, 62);
    SerializedFeatureVectors fvs{nullptr, 0};
    ASSERT_EQ(zelt_fx_elf(file.data(), file.size(), &fvs), ZELT_FX_SUCCESS);
    const ByteVec buffer(fvs.data, fvs.data + fvs.len);
    zelt_serialized_feature_vectors_free(fvs.data, fvs.len);

    constexpr int DEFAULT = -1;
    for (const int loading_level : {DEFAULT, 2}) {
        SCOPED_TRACE(loading_level == DEFAULT ? "the library's default" : "level 2");
        SharedArray<Levels> seen;
        const ChildEnd end = qx_test::run_in_child([&] {
            std::atomic<int> stage{0};
            std::thread other([&] {
                if (!set_xgboost_verbosity(3)) std::abort();
                stage = 1;
                while (stage.load() != 2) std::this_thread::yield();
                seen->other_after = xgboost_verbosity();
            });
            while (stage.load() != 1) std::this_thread::yield();
            if (loading_level != DEFAULT && !set_xgboost_verbosity(loading_level)) std::abort();
            seen->loading_before = xgboost_verbosity();
            Prediction dirty, pup;
            seen->status = zelt_predict_elf(buffer.data(), buffer.size(), &dirty, &pup);
            seen->loading_after = xgboost_verbosity();
            stage = 2;
            other.join();
            return 0;
        });
        ASSERT_TRUE(end.exited_with(0)) << end.describe();
        EXPECT_EQ(seen->status, ZELT_PREDICT_SUCCESS);
        EXPECT_EQ(end.stderr_text, "");
        EXPECT_GE(seen->loading_before, 1) << "a level at which the load would warn";
        EXPECT_EQ(seen->loading_after, seen->loading_before);
        EXPECT_EQ(seen->other_after, 3);
    }
}
