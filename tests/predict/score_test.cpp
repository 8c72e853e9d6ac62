// The highest model output and its confidence level.
#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "predict/score.h"
#include "support/failure.h"

namespace qp = quorelfxp::predict;

TEST(HighestScore, TakesTheMaximumAndTheLaterOfEqualValues) {
    EXPECT_EQ(qp::highest_score(std::vector<float>{0.5f, 0.9f, 0.9f}), 0.9f);
    EXPECT_EQ(qp::highest_score(std::vector<float>{0.7f, 0.2f}), 0.7f);
    EXPECT_EQ(qp::highest_score(std::vector<float>{0.25f}), 0.25f);
    // +0.0 and -0.0 are equal: the later one is taken.
    EXPECT_TRUE(std::signbit(qp::highest_score(std::vector<float>{0.0f, -0.0f})));
    // EXPECT_EQ treats +0.0 and -0.0 as the same value, so only the sign bit shows which of two
    // equal scores came back. With both orders tried, a rule that simply preferred one sign would
    // fail one of them.
    EXPECT_FALSE(std::signbit(qp::highest_score(std::vector<float>{-0.0f, 0.0f})));
}

TEST(HighestScore, NanAloneIsKeptAndNanBesideAnotherValueIsAnInternalFailure) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(std::isnan(qp::highest_score(std::vector<float>{nan})));
    // NaN is tried last and first because comparisons such as < are false with NaN on either side,
    // so a plain running maximum would give an answer that depends on the order.
    EXPECT_THROW((void)qp::highest_score(std::vector<float>{0.3f, nan}), quorelfxp::InternalFailure);
    EXPECT_THROW((void)qp::highest_score(std::vector<float>{nan, 0.3f}), quorelfxp::InternalFailure);
    EXPECT_THROW((void)qp::highest_score(std::vector<float>{0.1f, 0.2f, nan}), quorelfxp::InternalFailure);
}

TEST(ConfidenceLevel, EachThresholdReachesItsLevelAndTheFloatBelowDoesNot) {
    const struct {
        float decimal;
        std::uint32_t bits;
        std::uint32_t level;
    } thresholds[] = {{0.9938285f, 0x3F7E6B8B, 4},
                      {0.95124876f, 0x3F73850A, 3},
                      {0.8935143f, 0x3F64BD5A, 2},
                      {0.77262235f, 0x3F45CA94, 1}};
    for (const auto& t : thresholds) {
        // Ties the decimal literal to its exact bit pattern, so the boundary checks below start
        // from the intended float.
        EXPECT_EQ(std::bit_cast<std::uint32_t>(t.decimal), t.bits);
        EXPECT_EQ(qp::confidence_level(t.decimal), t.level);
        // One representable step down must lose one level: 0x3F7E6B8B gives 4 and 0x3F7E6B8A gives
        // 3.
        EXPECT_EQ(qp::confidence_level(std::nextafter(t.decimal, 0.0f)), t.level - 1);
    }
    EXPECT_EQ(qp::confidence_level(1.0f), 4u);
    EXPECT_EQ(qp::confidence_level(0.0f), 0u);
    EXPECT_EQ(qp::confidence_level(std::numeric_limits<float>::quiet_NaN()), 0u);
}
