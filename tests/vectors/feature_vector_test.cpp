/*
 * Checks the conversion of float lists into vectors of exactly 875 values, the joining of a
 * structural and an n-gram list, and the wrapper that refuses an empty list of vectors. The inputs
 * mostly come from counting, whose consecutive values make a shifted or swapped element visible at
 * its index. Storage is followed by comparing data pointers before and after a move.
 */
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "support/failure.h"
#include "vectors/feature_vector.h"

using namespace quorelfxp;
using namespace quorelfxp::vectors;

namespace {

Vec<float> counting(std::size_t n, float start = 0.0f) {
    Vec<float> v;
    for (std::size_t i = 0; i < n; ++i) v.push_back(start + static_cast<float>(i));
    return v;
}

}  // namespace

TEST(FeatureVector, ConvertsExactlyTheFixedLengthAndKeepsStorage) {
    Vec<float> values = counting(FEATURE_VECTOR_LENGTH);
    // Taken before the move, so equal addresses later show that one allocation passed through
    // try_from and into_values without a copy.
    const float* storage = values.data();
    auto fv = FeatureVector::try_from(std::move(values));
    ASSERT_TRUE(fv.is_ok());
    EXPECT_EQ(fv.value().values().data(), storage);
    EXPECT_EQ(fv.value().values()[874], 874.0f);
    Vec<float> back = std::move(fv).value().into_values();
    EXPECT_EQ(back.data(), storage);
    EXPECT_EQ(back.size(), FEATURE_VECTOR_LENGTH);
}

TEST(FeatureVector, WrongLengthsReportRequiredAndReceived) {
    for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{874}, std::size_t{876},
                          std::size_t{2625}}) {
        auto fv = FeatureVector::try_from(counting(n));
        ASSERT_FALSE(fv.is_ok()) << n;
        EXPECT_EQ(fv.error(), (FixedLengthConversionError{875, n}));
    }
}

TEST(FeatureVector, ErrorTextForms) {
    EXPECT_EQ(to_string(FixedLengthConversionError{875, 876}),
              "FixedLengthConversionError { required: 875, received: 876 }");
    // The largest 64-bit value shows that the length is printed unsigned and in full.
    EXPECT_EQ(to_string(FixedLengthConversionError{875, 18446744073709551615u}),
              "FixedLengthConversionError { required: 875, received: 18446744073709551615 }");
    EXPECT_EQ(to_string(EmptyVecError{}), "EmptyVecError");
}

TEST(FeatureVector, ConcatenatesStructuralAndNgramValues) {
    Vec<float> structural = counting(619);
    FeatureVector fv = FeatureVector::concatenate(structural, counting(256, 1000.0f));
    EXPECT_EQ(fv.values()[618], 618.0f);
    // 619 + 256 = 875, so index 618 is the last structural value and 619 the first n-gram one; the
    // final value is 1000 + 255.
    EXPECT_EQ(fv.values()[619], 1000.0f);
    EXPECT_EQ(fv.values()[874], 1255.0f);
    EXPECT_EQ(structural.size(), 619u);  // the first list is only read
}

TEST(FeatureVector, ConcatenationOfWrongTotalIsInternalFailureNamingTheLength) {
    Vec<float> structural = counting(619);
    struct Case {
        std::size_t second;
        const char* received;
    };
    // The received length is the sum of both lists: 619 + 255 = 874, 619 + 257 = 876 and 619 +
    // 1000 = 1619. The brace after the number keeps a longer number from matching.
    for (Case c : {Case{255, "received: 874 }"}, Case{257, "received: 876 }"}, Case{1000, "received: 1619 }"}}) {
        try {
            (void)FeatureVector::concatenate(structural, counting(c.second));
            ADD_FAILURE() << "no failure for " << c.second;
        } catch (const InternalFailure& f) {
            std::string message(f.message().data(), f.message().size());
            EXPECT_NE(message.find("FixedLengthConversionError { required: 875, "), std::string::npos)
                << message;
            EXPECT_NE(message.find(c.received), std::string::npos) << message;
        }
    }
}

TEST(FeatureVector, KeepsNanPayloadsAndSignedZeroBitForBit) {
    const std::uint32_t patterns[] = {0x7FC00000u, 0x7FC00001u, 0xFFBFFFFFu, 0x7F800001u,
                                      0x80000000u, 0x00000001u, 0xFF800000u};
    Vec<float> ngram;
    for (std::size_t i = 0; i < 256; ++i) ngram.push_back(std::bit_cast<float>(patterns[i % 7]));
    Vec<float> structural(619, -0.0f);
    FeatureVector fv = FeatureVector::concatenate(structural, ngram);
    // Compared as bits, because -0.0f == 0.0f would hide a lost sign and a NaN is unequal even to
    // itself.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(fv.values()[0]), 0x80000000u);
    for (std::size_t i = 0; i < 256; ++i) {
        EXPECT_EQ(std::bit_cast<std::uint32_t>(fv.values()[619 + i]), patterns[i % 7]) << i;
    }
}

TEST(NonEmptyFeatureVectors, EmptyListIsAnErrorAndOthersKeepOrderAndStorage) {
    EXPECT_EQ(NonEmptyFeatureVectors::try_from({}).error(), EmptyVecError{});

    Vec<FeatureVector> list;
    list.push_back(FeatureVector::try_from(counting(875, 1.0f)).value());
    list.push_back(FeatureVector::try_from(counting(875, 2.0f)).value());
    const FeatureVector* storage = list.data();
    auto rows = NonEmptyFeatureVectors::try_from(std::move(list));
    ASSERT_TRUE(rows.is_ok());
    EXPECT_EQ(rows.value().size(), 2u);
    // first() must return a reference into the moved list, not a copy, for this address to match.
    EXPECT_EQ(&rows.value().first(), storage);
    EXPECT_EQ(rows.value()[1].values()[0], 2.0f);

    Vec<FeatureVector> one;
    one.push_back(FeatureVector::try_from(counting(875)).value());
    EXPECT_EQ(NonEmptyFeatureVectors::try_from(std::move(one)).value().size(), 1u);
}
