#include "ngram/column_statistics.h"

#include <cmath>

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
