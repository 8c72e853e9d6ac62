#include "ngram/dense_kernel.h"

#include <array>
#include <cstring>

#include "support/failure.h"

namespace quorelfxp::ngram {

namespace {

// Vectors of doubles of each width the kernels use. Arithmetic on them is
// element-wise IEEE double arithmetic, so a lane computes exactly what the
// scalar loop computes for its column.
typedef double Doubles2 __attribute__((vector_size(16)));
#if defined(__x86_64__)
typedef double Doubles4 __attribute__((vector_size(32)));
typedef double Doubles8 __attribute__((vector_size(64)));
#endif

constexpr std::size_t COLUMNS = EMBEDDING_COLUMNS;
// The widest layer input, that of the second layer.
constexpr std::size_t MAX_INNER = EMBEDDING_COLUMNS;

// Everything below is inlined into the per-instruction-set entry points, so
// each copy is compiled for its own vector unit. Vectors are passed by
// reference only: by value their calling convention would depend on the unit.
template <class V>
[[gnu::always_inline]] inline void load(V& v, const double* p) {
    std::memcpy(&v, p, sizeof v);
}

// x for x >= 0 (either zero kept), else x * slope, selected by mask: the
// signs are random, and a branch on them would mispredict.
template <class V>
[[gnu::always_inline]] inline void store_prelu(double* out, const V& pre, const V& slope) {
    const V scaled = pre * slope;
    const auto keep = pre >= V{};
    using Mask = decltype(keep);
    const V v = (V)(((Mask)pre & keep) | ((Mask)scaled & ~keep));
    std::memcpy(out, &v, sizeof v);
}

// The inputs of a row block as scalars, which the multiply broadcasts: units
// with a broadcast load do that as part of the load.
struct ScalarInputs {
    const double* x;
    std::size_t inner;
    [[gnu::always_inline]] double at(std::size_t r, std::size_t k) const {
        return x[r * inner + k];
    }
};

// The inputs of a row block already splat into whole vectors, once per row
// block: a unit without a broadcast load (SSE2) would otherwise shuffle each
// input again for every column block.
template <class V>
struct SplatInputs {
    const V (*splat)[MAX_INNER];
    [[gnu::always_inline]] const V& at(std::size_t r, std::size_t k) const { return splat[r][k]; }
};

// ROWS rows times VECTORS vectors of columns, accumulated in registers over
// the whole inner loop: each weight vector is loaded once per row block, and
// the ROWS * VECTORS independent sums hide the adder's latency. Each sum runs
// over k in ascending order from +0.0; the bias is added after it, and PReLU
// applied as the block is written out.
template <class V, std::size_t ROWS, std::size_t VECTORS, class Inputs>
[[gnu::always_inline]] inline void row_block(const Inputs& in, std::size_t inner, const double* w,
                                             const double* bias, const double* slopes,
                                             double* out) {
    constexpr std::size_t LANES = sizeof(V) / sizeof(double);
    V acc[ROWS][VECTORS];
#pragma GCC unroll 16
    for (std::size_t r = 0; r < ROWS; ++r) {
#pragma GCC unroll 16
        for (std::size_t j = 0; j < VECTORS; ++j) {
            acc[r][j] = V{};  // +0.0, not the first product: 0.0 + -0.0 is +0.0
        }
    }
    for (std::size_t k = 0; k < inner; ++k) {
        V wk[VECTORS];
#pragma GCC unroll 16
        for (std::size_t j = 0; j < VECTORS; ++j) {
            load(wk[j], w + k * COLUMNS + j * LANES);
        }
#pragma GCC unroll 16
        for (std::size_t r = 0; r < ROWS; ++r) {
#pragma GCC unroll 16
            for (std::size_t j = 0; j < VECTORS; ++j) {
                acc[r][j] = acc[r][j] + in.at(r, k) * wk[j];
            }
        }
    }
#pragma GCC unroll 16
    for (std::size_t j = 0; j < VECTORS; ++j) {
        V b;
        V s;
        load(b, bias + j * LANES);
        load(s, slopes + j * LANES);
#pragma GCC unroll 16
        for (std::size_t r = 0; r < ROWS; ++r) {
            store_prelu(out + r * COLUMNS + j * LANES, b + acc[r][j], s);
        }
    }
}

// Column blocks outermost: one block's weights (inner x block doubles) stay
// in the first-level cache while every row passes through them.
template <class V, std::size_t ROWS, std::size_t VECTORS>
[[gnu::always_inline]] inline void dense_layer(const double* x, std::size_t rows, std::size_t inner,
                                               const double* w, const double* bias,
                                               const double* slopes, double* out) {
    constexpr std::size_t BLOCK = VECTORS * sizeof(V) / sizeof(double);
    static_assert(COLUMNS % BLOCK == 0);
    for (std::size_t c = 0; c < COLUMNS; c += BLOCK) {
        std::size_t r = 0;
        for (; r + ROWS <= rows; r += ROWS) {
            row_block<V, ROWS, VECTORS>(ScalarInputs{x + r * inner, inner}, inner, w + c, bias + c,
                                        slopes + c, out + r * COLUMNS + c);
        }
        for (; r < rows; ++r) {
            row_block<V, 1, VECTORS>(ScalarInputs{x + r * inner, inner}, inner, w + c, bias + c,
                                     slopes + c, out + r * COLUMNS + c);
        }
    }
}

template <class V, std::size_t ROWS>
[[gnu::always_inline]] inline void splat_rows(const double* x, std::size_t inner,
                                              V (*splat)[MAX_INNER]) {
    constexpr std::size_t LANES = sizeof(V) / sizeof(double);
    for (std::size_t r = 0; r < ROWS; ++r) {
        for (std::size_t k = 0; k < inner; ++k) {
            V v;
            for (std::size_t l = 0; l < LANES; ++l) {
                v[l] = x[r * inner + k];
            }
            splat[r][k] = v;
        }
    }
}

// Row blocks outermost, their inputs splat once and used by every column block.
template <class V, std::size_t ROWS, std::size_t VECTORS>
[[gnu::always_inline]] inline void dense_layer_splat(const double* x, std::size_t rows,
                                                     std::size_t inner, const double* w,
                                                     const double* bias, const double* slopes,
                                                     double* out) {
    constexpr std::size_t BLOCK = VECTORS * sizeof(V) / sizeof(double);
    static_assert(COLUMNS % BLOCK == 0);
    V splat[ROWS][MAX_INNER];
    const SplatInputs<V> in{splat};
    std::size_t r = 0;
    for (; r + ROWS <= rows; r += ROWS) {
        splat_rows<V, ROWS>(x + r * inner, inner, splat);
        for (std::size_t c = 0; c < COLUMNS; c += BLOCK) {
            row_block<V, ROWS, VECTORS>(in, inner, w + c, bias + c, slopes + c,
                                        out + r * COLUMNS + c);
        }
    }
    for (; r < rows; ++r) {
        splat_rows<V, 1>(x + r * inner, inner, splat);
        for (std::size_t c = 0; c < COLUMNS; c += BLOCK) {
            row_block<V, 1, VECTORS>(in, inner, w + c, bias + c, slopes + c,
                                     out + r * COLUMNS + c);
        }
    }
}

using LayerFunction = void(const double*, std::size_t, std::size_t, const double*, const double*,
                           const double*, double*);

// The block shapes fill each unit's register file with accumulators, leaving
// room for one step's weight vectors and an input; measured best here.
#if defined(__x86_64__)
void layer_sse2(const double* x, std::size_t rows, std::size_t inner, const double* w,
                const double* bias, const double* slopes, double* out) {
    dense_layer_splat<Doubles2, 3, 4>(x, rows, inner, w, bias, slopes, out);
}

[[gnu::target("avx2")]] void layer_avx2(const double* x, std::size_t rows, std::size_t inner,
                                        const double* w, const double* bias, const double* slopes,
                                        double* out) {
    dense_layer<Doubles4, 3, 4>(x, rows, inner, w, bias, slopes, out);
}

[[gnu::target("avx512f")]] void layer_avx512(const double* x, std::size_t rows, std::size_t inner,
                                             const double* w, const double* bias,
                                             const double* slopes, double* out) {
    dense_layer<Doubles8, 6, 4>(x, rows, inner, w, bias, slopes, out);
}

constexpr LayerFunction* BASELINE = layer_sse2;
#else
// NEON on aarch64, with 32 vector registers and a broadcast load; plain code
// on anything else.
void layer_plain(const double* x, std::size_t rows, std::size_t inner, const double* w,
                 const double* bias, const double* slopes, double* out) {
    dense_layer<Doubles2, 3, 4>(x, rows, inner, w, bias, slopes, out);
}

constexpr LayerFunction* BASELINE = layer_plain;
#endif

struct Supported {
    std::array<DenseKernel, 3> kernels{};
    std::size_t count = 0;
};

Supported detect() {
    Supported s;
    s.kernels[s.count++] = DenseKernel::Baseline;
#if defined(__x86_64__)
    // These also check that the operating system saves the wider registers.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) {
        s.kernels[s.count++] = DenseKernel::Avx2;
    }
    if (__builtin_cpu_supports("avx512f")) {
        s.kernels[s.count++] = DenseKernel::Avx512;
    }
#endif
    return s;
}

const Supported& supported() {
    static const Supported s = detect();
    return s;
}

LayerFunction* layer_function(DenseKernel kernel) {
    bool runnable = false;
    for (const DenseKernel k : supported_dense_kernels()) {
        runnable = runnable || k == kernel;
    }
    check(runnable, "assertion failed: the dense kernel runs on this CPU");
    switch (kernel) {
        case DenseKernel::Baseline:
            return BASELINE;
#if defined(__x86_64__)
        case DenseKernel::Avx2:
            return layer_avx2;
        case DenseKernel::Avx512:
            return layer_avx512;
#else
        case DenseKernel::Avx2:
        case DenseKernel::Avx512:
            break;
#endif
    }
    fail("assertion failed: a dense kernel of this build");
}

}  // namespace

std::string_view dense_kernel_name(DenseKernel kernel) {
    switch (kernel) {
        case DenseKernel::Baseline:
#if defined(__x86_64__)
            return "sse2";
#elif defined(__aarch64__)
            return "neon";
#else
            return "plain";
#endif
        case DenseKernel::Avx2:
            return "avx2";
        case DenseKernel::Avx512:
            return "avx512f";
    }
    return "unknown";
}

std::span<const DenseKernel> supported_dense_kernels() {
    const Supported& s = supported();
    return std::span<const DenseKernel>(s.kernels.data(), s.count);
}

DenseKernel widest_dense_kernel() {
    static const DenseKernel widest = supported_dense_kernels().back();
    return widest;
}

void dense_prelu_layer(DenseKernel kernel, const double* x, std::size_t rows, const MatrixView& w,
                       std::span<const double, EMBEDDING_COLUMNS> bias,
                       std::span<const double, EMBEDDING_COLUMNS> slopes, double* out) {
    check(w.cols == EMBEDDING_COLUMNS && w.col_stride == 1 && w.row_stride == EMBEDDING_COLUMNS,
          "assertion failed: weights have 64 contiguous columns");
    check(w.rows <= MAX_INNER, "assertion failed: at most 64 layer inputs");
    layer_function(kernel)(x, rows, w.rows, w.data, bias.data(), slopes.data(), out);
}

}  // namespace quorelfxp::ngram
