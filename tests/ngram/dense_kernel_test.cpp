/*
 * Holds every supported kernel of the combined dense and PReLU layer to the exact bits of a plain
 * reference loop. A layer's inputs, weights, bias and slopes come from a seeded generator or from
 * the embedded network; the reference computes the expected output, and each kernel then runs on
 * the same data. The remaining tests cover which kernels are offered, and the refusal of
 * unsupported kernels and of weight shapes the kernels do not take.
 */
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "ngram/dense_kernel.h"
#include "ngram/embedding.h"
#include "ngram/embedding_weights.h"
#include "support/failure.h"
#include "test_data.h"

using namespace quorelfxp;
using namespace quorelfxp::ngram;

namespace {

std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// Doubles of full precision over many binades, both signs, some exact zeros:
// the kind of data on which a reassociated or fused sum shows in the last bits.
double random_double(std::uint64_t& state) {
    // One draw supplies everything: the top 53 bits give a mantissa in [0.5, 1.5), other bits an
    // exponent from -20 to 19, and the lowest bit the sign. Since the parts share bits they are
    // not independent, but the same state gives the same value again.
    const std::uint64_t r = testdata::splitmix(state);
    if (r % 13 == 0) return 0.0;
    const double mantissa = static_cast<double>(r >> 11) / 9007199254740992.0 + 0.5;
    const int exponent = static_cast<int>((r >> 3) % 40) - 20;
    return std::ldexp((r & 1) != 0 ? -mantissa : mantissa, exponent);
}

// Owns the data of one layer with 64 outputs. The view and the spans point into these vectors, so
// they are valid only while the layer lives and its vectors are not resized; bias and slopes must
// hold 64 values before b() or a() is called.
struct Layer {
    std::vector<double> w;  // inner x 64
    std::vector<double> bias;
    std::vector<double> slopes;
    std::vector<double> x;  // rows x inner
    std::size_t inner = 0;
    std::size_t rows = 0;

    // The weights lie row by row, one row of 64 per input, so the weight from input i to output j
    // is w[64 * i + j].
    MatrixView view() const { return MatrixView{w.data(), inner, 64, 64, 1}; }
    std::span<const double, 64> b() const { return std::span<const double, 64>(bias.data(), 64); }
    std::span<const double, 64> a() const { return std::span<const double, 64>(slopes.data(), 64); }
};

// The seed is a copy that advances with each draw, so equal arguments give equal layers. The order
// of the four loops decides which values each part receives.
Layer random_layer(std::size_t rows, std::size_t inner, std::uint64_t seed) {
    Layer l;
    l.rows = rows;
    l.inner = inner;
    for (std::size_t i = 0; i < inner * 64; ++i) l.w.push_back(random_double(seed));
    for (std::size_t i = 0; i < 64; ++i) l.bias.push_back(random_double(seed));
    for (std::size_t i = 0; i < 64; ++i) l.slopes.push_back(random_double(seed));
    for (std::size_t i = 0; i < rows * inner; ++i) l.x.push_back(random_double(seed));
    return l;
}

// The defined result: the plain loop, then PReLU as a separate sweep.
std::vector<double> reference(const Layer& l) {
    // The buffer is reserved and extended to its full length before the loop writes through the
    // raw pointer. The check is an EXPECT because an ASSERT cannot be used in a function that
    // returns a value.
    LayerOutput out;
    EXPECT_TRUE(out.values.try_reserve_exact(l.rows * 64));
    out.values.extend(l.rows * 64);
    out.rows = l.rows;
    out.cols = 64;
    dense_layer_reference(l.x.data(), l.rows, l.view(), l.b(), out.values.data());
    prelu_columns(out, l.a());
    return std::vector<double>(out.values.data(), out.values.data() + l.rows * 64);
}

std::vector<double> run(DenseKernel kernel, const Layer& l) {
    // The filler makes an output that a kernel skips, or adds to instead of overwriting, differ
    // from the reference.
    std::vector<double> out(l.rows * 64, 1234.5);
    dense_prelu_layer(kernel, l.x.data(), l.rows, l.view(), l.b(), l.a(), out.data());
    return out;
}

void expect_same_bits(const std::vector<double>& got, const std::vector<double>& want,
                      DenseKernel kernel) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        // Comparing doubles with == would accept -0.0 for 0.0. The assertion stops at the first
        // difference, so a broken kernel does not report up to 32768 elements.
        ASSERT_EQ(bits(got[i]), bits(want[i]))
            << dense_kernel_name(kernel) << ": row " << i / 64 << " column " << i % 64 << ": "
            << got[i] << " vs " << want[i];
    }
}

}  // namespace

TEST(DenseKernel, BaselineFirstAndTheWidestChosen) {
    const auto kernels = supported_dense_kernels();
    ASSERT_FALSE(kernels.empty());
    EXPECT_EQ(kernels.front(), DenseKernel::Baseline);
    // The list must run from narrowest to widest, since the choice is expected to be its last
    // entry.
    EXPECT_EQ(widest_dense_kernel(), kernels.back());
#if defined(__x86_64__)
    const bool avx2 = std::find(kernels.begin(), kernels.end(), DenseKernel::Avx2) != kernels.end();
    const bool avx512 =
        std::find(kernels.begin(), kernels.end(), DenseKernel::Avx512) != kernels.end();
    EXPECT_EQ(avx2, __builtin_cpu_supports("avx2") != 0);
    EXPECT_EQ(avx512, __builtin_cpu_supports("avx512f") != 0);
#endif
    // The layer has a shape that the kernels accept, so a throw below comes from the kernel being
    // unsupported. Without that refusal the processor could meet instructions it does not have.
    const Layer l = random_layer(2, 8, 1);
    for (const DenseKernel k : {DenseKernel::Avx2, DenseKernel::Avx512}) {
        if (std::find(kernels.begin(), kernels.end(), k) == kernels.end()) {
            EXPECT_THROW(run(k, l), InternalFailure) << dense_kernel_name(k);
        }
    }
}

// Row counts around every row-block size and a full chunk; inner sizes of
// both layers and odd ones.
TEST(DenseKernel, EveryKernelGivesTheReferenceBits) {
    struct Case {
        std::size_t rows;
        std::size_t inner;
    };
    const Case cases[] = {{1, 8},  {2, 8},   {3, 64}, {4, 64},  {5, 64},   {6, 8},
                          {7, 64}, {13, 64}, {1, 1},  {11, 5},  {512, 8}, {512, 64}};
    // Each case takes the next seed, so the layers differ from one another but are the same in
    // every run.
    std::uint64_t seed = 7;
    for (const Case& c : cases) {
        const Layer l = random_layer(c.rows, c.inner, seed++);
        const std::vector<double> want = reference(l);
        for (const DenseKernel k : supported_dense_kernels()) {
            SCOPED_TRACE(testing::Message() << c.rows << " rows, " << c.inner << " inputs");
            expect_same_bits(run(k, l), want, k);
        }
    }
}

// Zero inputs make every product a zero, -0.0 against negative weights; the
// sum from +0.0 is then +0.0, and a -0.0 bias keeps it +0.0. A sum that
// started at its first product would leave -0.0.
TEST(DenseKernel, SumStartsAtPositiveZero) {
    Layer l = random_layer(5, 64, 3);
    std::fill(l.x.begin(), l.x.end(), 0.0);
    // With 64 inputs a row, this changes the first row only, which then mixes products of both
    // signs of zero; in the other four rows every product is -0.0.
    for (std::size_t i = 0; i < 64; i += 2) l.x[i] = -0.0;
    // Subtracting 1 keeps each weight at or below -1, so no weight is itself a zero and the sign
    // of each product follows from its input alone.
    for (double& w : l.w) w = -std::fabs(w) - 1.0;
    std::fill(l.bias.begin(), l.bias.end(), -0.0);
    const std::vector<double> want = reference(l);
    // Checks the reference itself first, so that the kernels are not merely compared with a result
    // that shares their mistake.
    for (double v : want) ASSERT_EQ(bits(v), bits(0.0));
    for (const DenseKernel k : supported_dense_kernels()) expect_same_bits(run(k, l), want, k);
}

TEST(DenseKernel, EmbeddedLayersGiveTheReferenceBits) {
    Layer first;
    first.rows = 512;
    first.inner = 8;
    // The 512 weights are 8 inputs by 64 outputs, and the 4096 of the second layer are 64 by 64;
    // both are copied as consecutive values.
    first.w.assign(embedding_w1().data, embedding_w1().data + 512);
    first.bias.assign(embedding_b1().begin(), embedding_b1().end());
    first.slopes.assign(embedding_alpha1().begin(), embedding_alpha1().end());
    std::uint64_t state = 11;
    for (std::size_t r = 0; r < first.rows; ++r) {
        // Each row must supply exactly 8 values, as many as the layer has inputs.
        const auto row = nibble_row(static_cast<std::uint32_t>(testdata::splitmix(state)));
        first.x.insert(first.x.end(), row.begin(), row.end());
    }
    Layer second;
    second.rows = 512;
    second.inner = 64;
    second.w.assign(embedding_w2().data, embedding_w2().data + 4096);
    second.bias.assign(embedding_b2().begin(), embedding_b2().end());
    second.slopes.assign(embedding_alpha2().begin(), embedding_alpha2().end());
    // The first layer's reference output is both the second layer's input and the expected result
    // for the first. Feeding it to every kernel keeps an error in one layer from showing up as an
    // error in the other.
    second.x = reference(first);
    const std::vector<double> want = reference(second);
    for (const DenseKernel k : supported_dense_kernels()) {
        expect_same_bits(run(k, first), second.x, k);
        expect_same_bits(run(k, second), want, k);
    }
}

TEST(DenseKernel, RejectsWeightsOfAnotherShape) {
    const Layer l = random_layer(2, 64, 5);
    std::vector<double> out(2 * 64);
    // Each view breaks one rule: narrow has 63 columns, strided has rows 128 values apart, and
    // tall has 65 inputs where 64 is the most allowed.
    const MatrixView narrow{l.w.data(), 64, 63, 64, 1};
    const MatrixView strided{l.w.data(), 32, 64, 128, 1};
    // Tall needs weights of its own, because 65 rows of 64 would run past the 4096 values of the
    // layer; the strided view, with only 32 rows, still fits in them.
    std::vector<double> tall_w(65 * 64);
    const MatrixView tall{tall_w.data(), 65, 64, 64, 1};
    for (const MatrixView& w : {narrow, strided, tall}) {
        EXPECT_THROW(dense_prelu_layer(DenseKernel::Baseline, l.x.data(), 2, w, l.b(), l.a(),
                                       out.data()),
                     InternalFailure);
    }
}
