// Count-weighted statistics of one embedding column, accumulated row by row,
// and the rounding that the pooled values go through.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "ngram/dense_kernel.h"

namespace quorelfxp::ngram {

struct ColumnStatistics {
    std::uint64_t count = 0;
    double weight_sum = 0.0;
    double previous_mean = 0.0;
    double mean = 0.0;
    double previous_s = 0.0;
    double s = 0.0;  // weighted sum of squared deviations from the mean
    double min = std::numeric_limits<double>::max();
    double max = std::numeric_limits<double>::lowest();
};

// Adds value x with weight w: West's weighted incremental mean and variance,
// in exactly this order of operations (the features depend on its last bits).
void push(ColumnStatistics& stats, double x, double w);

// The statistics of all 64 embedding columns of a pass, added a row at a time.
// Every column receives the same weights in the same order, so the columns'
// counts, weight sums and quotients w / weight sum agree bit for bit: they are
// kept and computed once per row, and the per-column steps run across the
// columns side by side. Each column ends exactly as `push` would leave it.
class PassColumnStatistics {
public:
    static constexpr std::size_t COLUMNS = 64;

    PassColumnStatistics();

    // Adds row[c] with weight w to column c, for every column, in the vector
    // lanes of `kernel`'s unit (at most AVX2); every unit gives the same bits.
    void push_row(const double* row, double w, DenseKernel kernel = widest_dense_kernel());

    // The statistics of column c (below 64).
    ColumnStatistics column(std::size_t c) const;

private:
    std::uint64_t count_ = 0;
    double weight_sum_ = 0.0;
    // Aligned to cache lines, so that no vector of a row straddles two.
    alignas(64) std::array<double, COLUMNS> mean_{};
    alignas(64) std::array<double, COLUMNS> s_{};
    alignas(64) std::array<double, COLUMNS> min_{};
    alignas(64) std::array<double, COLUMNS> max_{};
};

// sqrt(S / weight sum) once the weights add up to at least 2, else 0.
double standard_deviation(const ColumnStatistics& stats);

// Keeps the integer part and four significant digits of the fractional part,
// rounding half away from zero; a fraction below 2^-52 is dropped.
double round_fraction_to_4_digits(double v);

}  // namespace quorelfxp::ngram
