#include "ngram/column_statistics.h"

#include <cmath>

#include "ngram/dense_kernel.h"
#include "support/failure.h"

namespace quorelfxp::ngram {

void push(ColumnStatistics& st, double x, double w) {
    const bool first = st.count == 0;
    st.count += 1;
    st.weight_sum = st.weight_sum + w;
    // Of equal values the first one stays.
    if (!(st.min <= x)) {
        st.min = x;
    }
    if (st.max < x) {
        st.max = x;
    }
    if (first) {
        st.mean = x;
        st.previous_mean = x;
        st.previous_s = 0.0;
        return;
    }
    const double m = st.previous_mean;
    const double s = st.previous_s;
    const double d = x - m;
    const double new_mean = m + (w / st.weight_sum) * d;
    const double new_s = s + (d * w) * (x - new_mean);
    st.mean = new_mean;
    st.previous_mean = new_mean;
    st.s = new_s;
    st.previous_s = new_s;
}

PassColumnStatistics::PassColumnStatistics() {
    const ColumnStatistics start;
    min_.fill(start.min);
    max_.fill(start.max);
}

namespace {

struct ColumnArrays {
    double* mean;
    double* s;
    double* min;
    double* max;
};

// One row into every column after the first: the steps of `push` with the
// shared quotient, as selects and plain arithmetic so that the loop runs in
// vector lanes. Of equal extremes the first one stays.
[[gnu::always_inline]] inline void add_row(const ColumnArrays& a, const double* row, double q,
                                           double w) {
    for (std::size_t c = 0; c < PassColumnStatistics::COLUMNS; ++c) {
        const double x = row[c];
        a.min[c] = a.min[c] <= x ? a.min[c] : x;
        a.max[c] = a.max[c] < x ? x : a.max[c];
        const double m = a.mean[c];
        const double d = x - m;
        const double new_mean = m + q * d;
        a.s[c] = a.s[c] + (d * w) * (x - new_mean);
        a.mean[c] = new_mean;
    }
}

void add_row_baseline(const ColumnArrays& a, const double* row, double q, double w) {
    add_row(a, row, q, w);
}

#if defined(__x86_64__)
// Wider lanes on a CPU that runs a wider dense kernel.
[[gnu::target("avx2")]] void add_row_avx2(const ColumnArrays& a, const double* row, double q,
                                          double w) {
    add_row(a, row, q, w);
}
#endif

}  // namespace

void PassColumnStatistics::push_row(const double* row, double w, DenseKernel kernel) {
    const bool first = count_ == 0;
    count_ += 1;
    weight_sum_ = weight_sum_ + w;
    if (first) {
        for (std::size_t c = 0; c < COLUMNS; ++c) {
            const double x = row[c];
            min_[c] = min_[c] <= x ? min_[c] : x;
            max_[c] = max_[c] < x ? x : max_[c];
            mean_[c] = x;
        }
        return;
    }
    const ColumnArrays columns{mean_.data(), s_.data(), min_.data(), max_.data()};
    const double q = w / weight_sum_;
#if defined(__x86_64__)
    if (kernel != DenseKernel::Baseline) {
        add_row_avx2(columns, row, q, w);
        return;
    }
#else
    (void)kernel;
#endif
    add_row_baseline(columns, row, q, w);
}

ColumnStatistics PassColumnStatistics::column(std::size_t c) const {
    check(c < COLUMNS, "assertion failed: column < 64");
    ColumnStatistics st;
    st.count = count_;
    st.weight_sum = weight_sum_;
    st.previous_mean = mean_[c];
    st.mean = mean_[c];
    st.previous_s = s_[c];
    st.s = s_[c];
    st.min = min_[c];
    st.max = max_[c];
    return st;
}

double standard_deviation(const ColumnStatistics& st) {
    if (st.weight_sum >= 2.0) {
        return std::sqrt(st.s / st.weight_sum);
    }
    return 0.0;
}

namespace {

// 10^k by repeated squaring; exact for the k that occur here (at most 22).
double power_of_ten(int k) {
    double result = 1.0;
    double base = 10.0;
    for (unsigned e = static_cast<unsigned>(k); e != 0; e >>= 1) {
        if ((e & 1U) != 0) {
            result = result * base;
        }
        if (e > 1) {
            base = base * base;
        }
    }
    return result;
}

}  // namespace

double round_fraction_to_4_digits(double v) {
    // Infinities and NaN have no fractional part to round; pass them through
    // instead of feeding a NaN exponent to an integer conversion.
    if (!std::isfinite(v)) {
        return v;
    }
    const double a = std::fabs(v);
    const double f = a - std::trunc(a);
    if (f < 0x1p-52) {
        return std::trunc(v);
    }
    const int k = 3 - static_cast<int>(std::floor(std::log10(f)));
    const double p = power_of_ten(k);
    return std::round(v * p) / p;
}

}  // namespace quorelfxp::ngram
