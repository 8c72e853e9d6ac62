/*
 * Pins down rounding of a fraction to four digits, the running weighted statistics of one column,
 * and the same statistics kept for 64 columns at once. The single-column push is first checked
 * against numbers worked out by hand; it then supplies the expected result for the row-wise
 * version, which takes the same rows and weights under each supported kernel. Where signed zeros
 * or NaNs matter, values are compared by bit pattern instead of by ==.
 */
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "ngram/column_statistics.h"
#include "support/failure.h"
#include "test_data.h"

using namespace quorelfxp::ngram;

namespace {
std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }
}  // namespace

// Digits count from the first nonzero digit of the fraction, and the integer part uses up none:
// 12.3456789 keeps .3457, while 0.000123456 is scaled by 10^7 to 1234.56, rounded to 1235 and
// scaled back.
TEST(RoundFractionTo4Digits, Examples) {
    struct Case {
        double in, out;
    } cases[] = {
        {0.15625, 0.1563},        // 1562.5 is a tie: away from zero
        {-0.15625, -0.1563},
        {123.456789, 123.4568},
        {12.3456789, 12.3457},
        {0.000123456, 0.0001235},  // k = 7
        {-3.99999, -4.0},          // carries into the integer part
        {2.0, 2.0},
        {1e-16, 0.0},              // fraction below 2^-52
        {3e-16, 3e-16},            // k = 19
        {-7.25, -7.25},
        {0x1p52 + 1.0, 0x1p52 + 1.0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bits(round_fraction_to_4_digits(c.in)), bits(c.out)) << c.in;
    }
    EXPECT_EQ(bits(round_fraction_to_4_digits(-1e-16)), bits(-0.0));  // rounds toward zero
    // Narrowing to float comes after the rounding, so the result is the float nearest to 0.1235,
    // which widens to slightly less.
    EXPECT_EQ(static_cast<double>(static_cast<float>(round_fraction_to_4_digits(0.1235))),
              0.12349999696016312);
}

TEST(RoundFractionTo4Digits, NonFiniteValuesPassThrough) {
    EXPECT_EQ(round_fraction_to_4_digits(INFINITY), INFINITY);
    EXPECT_EQ(round_fraction_to_4_digits(-INFINITY), -INFINITY);
    EXPECT_TRUE(std::isnan(round_fraction_to_4_digits(NAN)));
}

TEST(ColumnStatistics, StartingValues) {
    const ColumnStatistics st;
    EXPECT_EQ(st.count, 0U);
    // The extremes start at the opposite ends of the finite range, so that an ordinary first value
    // replaces both.
    EXPECT_EQ(st.min, 1.7976931348623157e308);
    EXPECT_EQ(st.max, -1.7976931348623157e308);
    EXPECT_EQ(standard_deviation(st), 0.0);
}

TEST(ColumnStatistics, WeightedMeanAndVariance) {
    ColumnStatistics st;
    push(st, 2.0, 3.0);
    EXPECT_EQ(st.mean, 2.0);
    EXPECT_EQ(st.s, 0.0);
    EXPECT_EQ(standard_deviation(st), 0.0);
    // The mean moves by 1/4 of the distance 5 - 2, to 2.75, and s grows by weight * (5 - old mean)
    // * (5 - new mean) = 1 * 3 * 2.25 = 6.75.
    push(st, 5.0, 1.0);
    EXPECT_EQ(st.count, 2U);
    EXPECT_EQ(st.weight_sum, 4.0);
    EXPECT_EQ(st.mean, 2.75);
    EXPECT_EQ(st.s, 6.75);
    EXPECT_EQ(st.previous_mean, st.mean);
    EXPECT_EQ(st.previous_s, st.s);
    EXPECT_EQ(standard_deviation(st), std::sqrt(6.75 / 4.0));
    EXPECT_EQ(st.min, 2.0);
    EXPECT_EQ(st.max, 5.0);

    // A single weight below 2 gives no deviation.
    ColumnStatistics one;
    push(one, 1.0, 1.0);
    EXPECT_EQ(standard_deviation(one), 0.0);
}

// The two zeros compare equal, so the later 0.0 must replace neither extreme; the sign bit is the
// only trace of which one was kept.
TEST(ColumnStatistics, FirstOfEqualExtremesStays) {
    ColumnStatistics st;
    push(st, -0.0, 1.0);
    push(st, 0.0, 1.0);
    EXPECT_TRUE(std::signbit(st.min));
    EXPECT_TRUE(std::signbit(st.max));
}

// Rows with repeated values, both zeros, NaNs and wide weights: every field
// of every column ends as 64 separate pushes leave it, in every unit's lanes.
TEST(PassColumnStatistics, RowsGiveWhatPushGivesPerColumn) {
    for (const DenseKernel kernel : supported_dense_kernels()) {
        SCOPED_TRACE(dense_kernel_name(kernel));
        // Restarted for each kernel, so that all of them see the same rows and weights.
        std::uint64_t state = 5;
        std::vector<ColumnStatistics> each(64);
        PassColumnStatistics all;
        for (std::size_t r = 0; r < 300; ++r) {
            double row[64];
            for (std::size_t c = 0; c < 64; ++c) {
                const std::uint64_t x = testdata::splitmix(state);
                // The top 53 bits over 2^53 give a value in [0, 1), which becomes one in [-500,
                // 500).
                const double wide = (static_cast<double>(x >> 11) / 9007199254740992.0 - 0.5) * 1e3;
                row[c] = c % 4 == 0   ? static_cast<double>(x % 3) - 1.0  // few values: ties
                         : c % 4 == 1 ? ((x & 1) != 0 ? -0.0 : 0.0)
                                      : wide;
            }
            if (r == 299) row[7] = std::nan("");  // last: a NaN minimum stays
            // Unlike the NaN in the last row, this one is followed by 199 more rows, so the lanes
            // must also carry on from it as push does.
            if (r == 100) row[11] = std::nan("");
            const double w = static_cast<double>(1 + testdata::splitmix(state) % 5000);
            all.push_row(row, w, kernel);
            for (std::size_t c = 0; c < 64; ++c) push(each[c], row[c], w);
        }
        for (std::size_t c = 0; c < 64; ++c) {
            const ColumnStatistics got = all.column(c);
            const ColumnStatistics& want = each[c];
            EXPECT_EQ(got.count, want.count) << c;
            // The bit patterns let NaN results match and keep -0.0 apart from 0.0; the integer
            // count is compared separately above.
            for (const auto field :
                 {&ColumnStatistics::weight_sum, &ColumnStatistics::previous_mean,
                  &ColumnStatistics::mean, &ColumnStatistics::previous_s, &ColumnStatistics::s,
                  &ColumnStatistics::min, &ColumnStatistics::max}) {
                EXPECT_EQ(bits(got.*field), bits(want.*field)) << c;
            }
        }
        // Valid columns are 0 to 63, so 64 is the first index that must be refused.
        EXPECT_THROW(all.column(64), quorelfxp::InternalFailure);
    }

    // Before any row the columns hold the starting values.
    const ColumnStatistics fresh = PassColumnStatistics().column(0);
    EXPECT_EQ(fresh.count, 0U);
    EXPECT_EQ(fresh.min, ColumnStatistics().min);
    EXPECT_EQ(fresh.max, ColumnStatistics().max);
}
