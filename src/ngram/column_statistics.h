// Count-weighted statistics of one embedding column, accumulated row by row,
// and the rounding that the pooled values go through.
#pragma once

#include <cstdint>
#include <limits>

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

// sqrt(S / weight sum) once the weights add up to at least 2, else 0.
double standard_deviation(const ColumnStatistics& stats);

// Keeps the integer part and four significant digits of the fractional part,
// rounding half away from zero; a fraction below 2^-52 is dropped.
double round_fraction_to_4_digits(double v);

}  // namespace quorelfxp::ngram
