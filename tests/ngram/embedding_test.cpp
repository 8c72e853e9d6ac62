/*
 * Checks the two-layer embedding that turns a 32-bit word into 64 doubles, comparing results by
 * bit pattern so that even a change in rounding fails. A plain scalar evaluation is the reference
 * for the supported dense kernels, and results in reused pass buffers are compared with results
 * that own their storage. Words are handled in chunks of 512, so the tests use counts such as 700
 * and 1025 that leave a short last chunk. Further tests fix the layout of the flat parameter
 * array, the PReLU rule, and how buffers reserve, grow and report failure.
 */
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "ngram/embedding.h"
#include "ngram/embedding_weights.h"
#include "support/failure.h"
#include "test_data.h"

using namespace quorelfxp;
using namespace quorelfxp::ngram;

namespace {

// Bit patterns tell -0.0 from 0.0, which == on doubles does not.
std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// -0.0 >= 0.0 is true, so a negative zero passes through unscaled.
double prelu(double x, double slope) { return x >= 0.0 ? x : x * slope; }

// One embedding written element by element, in the defined order of
// operations; any faster kernel must reproduce it bit for bit.
std::vector<double> embed_long_hand(std::uint32_t word) {
    // The parameters lie in one flat array: 8 x 64 weights, 64 biases and 64 slopes, then 64 x 64
    // weights, 64 biases and 64 slopes, 4864 values in all.
    const auto p = embedding_parameters();
    const double* w1 = p.data();
    const double* b1 = w1 + 512;
    const double* a1 = b1 + 64;
    const double* w2 = a1 + 64;
    const double* b2 = w2 + 4096;
    const double* a2 = b2 + 64;
    // Bytes go from most to least significant, and each gives its low nibble before its high one:
    // 0x7f454c46 becomes 15, 7, 5, 4, 12, 4, 6, 4.
    const unsigned b[4] = {word >> 24, (word >> 16) & 255, (word >> 8) & 255, word & 255};
    double x[8];
    for (int i = 0; i < 4; ++i) {
        x[2 * i] = b[i] & 15;
        x[2 * i + 1] = b[i] >> 4;
    }
    double h1[64];
    for (int c = 0; c < 64; ++c) {
        // The sum starts at zero, takes the inputs in index order and meets the bias last.
        // Floating-point addition is not associative, so another order could change the low bits.
        double acc = 0.0;
        for (int k = 0; k < 8; ++k) acc = acc + x[k] * w1[64 * k + c];
        h1[c] = prelu(b1[c] + acc, a1[c]);
    }
    std::vector<double> h2(64);
    for (std::size_t c = 0; c < 64; ++c) {
        double acc = 0.0;
        for (std::size_t k = 0; k < 64; ++k) acc = acc + h1[k] * w2[64 * k + c];
        h2[c] = prelu(b2[c] + acc, a2[c]);
    }
    return h2;
}

// Begins with three fixed patterns and fills up from a constant seed, so repeated runs see the
// same words. The result has three words even when n is smaller.
Vec<std::uint32_t> some_words(std::size_t n) {
    Vec<std::uint32_t> out;
    std::uint64_t state = 99;
    out.push_back(0);
    out.push_back(0x7f454c46U);
    out.push_back(0xffffffffU);
    while (out.size() < n) out.push_back(static_cast<std::uint32_t>(testdata::splitmix(state)));
    return out;
}

LayerOutput matrix(std::size_t rows, std::size_t cols) {
    LayerOutput m;
    // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function
    // returning void.
    EXPECT_TRUE(m.values.try_reserve_exact(rows * cols));
    m.values.extend(rows * cols);
    m.rows = rows;
    m.cols = cols;
    return m;
}

}  // namespace

TEST(EmbeddingWeights, ShapesAndViews) {
    const auto p = embedding_parameters();
    // A wrong size ends the test here, before the fixed offsets below index into p.
    ASSERT_EQ(p.size(), 4864U);
    for (double v : p) ASSERT_TRUE(std::isfinite(v));
    const MatrixView& w1 = embedding_w1();
    const MatrixView& w2 = embedding_w2();
    EXPECT_EQ(w1.rows, 8U);
    EXPECT_EQ(w2.rows, 64U);
    for (const MatrixView* v : {&w1, &w2}) {
        EXPECT_EQ(v->cols, 64U);
        EXPECT_EQ(v->row_stride, 64U);
        EXPECT_EQ(v->col_stride, 1U);
    }
    EXPECT_EQ(bits(w1.at(3, 17)), bits(p[64 * 3 + 17]));
    // The second matrix starts after 512 + 64 + 64 = 640 values, and its last element is 63 * 64 +
    // 63 = 4095 further on.
    EXPECT_EQ(bits(w2.at(63, 63)), bits(p[640 + 4095]));
    EXPECT_EQ(embedding_b1().data(), p.data() + 512);
    EXPECT_EQ(embedding_alpha1().data(), p.data() + 576);
    EXPECT_EQ(embedding_b2().data(), p.data() + 4736);
    EXPECT_EQ(embedding_alpha2().data(), p.data() + 4800);
    EXPECT_EQ(&embedding_w1(), &w1);  // built once
    int negative = 0;
    for (double s : embedding_alpha1()) negative += s < 0;
    for (double s : embedding_alpha2()) negative += s < 0;
    // With a negative slope a negative input gives a positive output, so the PReLU code may not
    // assume slopes of zero or more.
    EXPECT_GT(negative, 0);
}

TEST(Embedding, NibbleRowOfElfMagic) {
    const auto row = nibble_row(0x7f454c46U);
    EXPECT_EQ(row, (std::array<double, 8>{15, 7, 5, 4, 12, 4, 6, 4}));
}

TEST(Embedding, FirstLayerOfZeroInputIsTheBias) {
    const double zeros[8] = {};
    double out[64];
    dense_layer_reference(zeros, 1, embedding_w1(), embedding_b1(), out);
    for (std::size_t c = 0; c < 64; ++c) EXPECT_EQ(bits(out[c]), bits(embedding_b1()[c])) << c;
}

TEST(Embedding, RowsMatchTheLongHandEvaluationWithEveryKernel) {
    // 700 words give a full chunk of 512 rows and a short one of 188.
    const Vec<std::uint32_t> words = some_words(700);
    for (const DenseKernel kernel : supported_dense_kernels()) {
        // Fresh buffers for each kernel, so rows left by the previous one cannot hide a failure.
        EmbeddingBuffers buffers;
        for (std::size_t chunk = 0; chunk < 2; ++chunk) {
            const LayerOutput& h = embed_ngram_chunk(words, chunk, buffers, kernel);
            ASSERT_EQ(h.cols, 64U);
            for (std::size_t r = 0; r < h.rows; ++r) {
                const std::vector<double> expected = embed_long_hand(words[512 * chunk + r]);
                for (std::size_t c = 0; c < 64; ++c) {
                    ASSERT_EQ(bits(h.row(r)[c]), bits(expected[c]))
                        << dense_kernel_name(kernel) << " row " << r << " column " << c;
                }
            }
        }
    }
}

// A pass's buffers are reserved by its first chunk and never move after it.
TEST(Embedding, PassBuffersReservedOnceAndMatchingOwnedRows) {
    const Vec<std::uint32_t> words = some_words(1025);
    EmbeddingBuffers buffers;
    const double* h1 = nullptr;
    const double* h2 = nullptr;
    NibbleRowBuffer own;
    for (std::size_t i = 0; i < 3; ++i) {
        const LayerOutput& h = embed_ngram_chunk(words, i, buffers);
        // The result refers to the pass buffer itself, so its rows hold only until the next chunk
        // is embedded.
        EXPECT_EQ(&h, &buffers.h2);
        if (i == 0) {
            h1 = buffers.h1.values.data();
            h2 = buffers.h2.values.data();
        }
        EXPECT_EQ(buffers.h1.values.data(), h1);
        EXPECT_EQ(buffers.h2.values.data(), h2);
        EXPECT_EQ(buffers.h1.values.capacity(), 512U * 64);
        EXPECT_EQ(buffers.h2.values.capacity(), 512U * 64);
        // 512 rows of 8 nibbles.
        EXPECT_EQ(buffers.nibble_rows.capacity(), 4096U);
        const LayerOutput owned = embed_ngram_words(words, i, own);
        ASSERT_EQ(h.rows, owned.rows);
        // The size follows the rows of the current chunk while the capacity stays: the third chunk
        // holds 64 values in room for 32768.
        ASSERT_EQ(h.values.size(), h.rows * 64);
        for (std::size_t j = 0; j < h.values.size(); ++j) {
            ASSERT_EQ(bits(h.values.data()[j]), bits(owned.values.data()[j])) << i << " " << j;
        }
    }
    EXPECT_EQ(buffers.h2.rows, 1U);
}

TEST(Embedding, ChunksOf512AndRowsIndependentOfTheirChunk) {
    const Vec<std::uint32_t> words = some_words(1025);
    NibbleRowBuffer buffer;
    std::vector<LayerOutput> chunks;
    for (std::size_t i = 0; 512 * i < words.size(); ++i) {
        chunks.push_back(embed_ngram_words(words, i, buffer));
        EXPECT_EQ(buffer.capacity(), 4096U);  // reserved by the first chunk only
    }
    ASSERT_EQ(chunks.size(), 3U);
    EXPECT_EQ(chunks[0].rows, 512U);
    EXPECT_EQ(chunks[1].rows, 512U);
    EXPECT_EQ(chunks[2].rows, 1U);
    EXPECT_EQ(buffer.size(), 8U);

    // The first row, one inside the first chunk, the last row of the second chunk and the only row
    // of the third.
    for (std::size_t index : {std::size_t{0}, std::size_t{300}, std::size_t{1023}, std::size_t{1024}}) {
        const Vec<std::uint32_t> alone{words[index]};
        NibbleRowBuffer own;
        const LayerOutput single = embed_ngram_words(alone, 0, own);
        EXPECT_EQ(single.rows, 1U);
        // Fewer than 512 words reserve only what they need, here one row of 8.
        EXPECT_EQ(own.capacity(), 8U);
        const double* in_chunk = chunks[index / 512].row(index % 512);
        for (std::size_t c = 0; c < 64; ++c) {
            ASSERT_EQ(bits(single.row(0)[c]), bits(in_chunk[c])) << index << " " << c;
        }
    }
    // Chunk 3 would start at word 1536, past the end of the 1025 words.
    EXPECT_THROW(embed_ngram_words(words, 3, buffer), InternalFailure);
}

TEST(Embedding, PreluKeepsNegativeZeroAndScalesNegatives) {
    LayerOutput m = matrix(4, 64);
    std::array<double, 64> slopes{};
    for (std::size_t c = 0; c < 64; ++c) {
        // Slopes rise from -0.5 at column 0 through 0 at column 16 to 1.46875 at column 63, so
        // negative, zero and above-one slopes are all covered.
        slopes[c] = -0.5 + static_cast<double>(c) / 32.0;
        m.row(0)[c] = -0.0;
        m.row(1)[c] = -1.0;
        m.row(2)[c] = 0.0;
        m.row(3)[c] = 2.5;
    }
    prelu_columns(m, slopes);
    for (std::size_t c = 0; c < 64; ++c) {
        EXPECT_EQ(bits(m.row(0)[c]), bits(-0.0)) << c;
        // At column 16 the slope is 0 and the expected product is -0.0, which a bit comparison
        // keeps apart from 0.0.
        EXPECT_EQ(bits(m.row(1)[c]), bits(-1.0 * slopes[c])) << c;
        EXPECT_EQ(bits(m.row(2)[c]), bits(0.0)) << c;
        EXPECT_EQ(m.row(3)[c], 2.5) << c;
    }
    EXPECT_GT(m.row(1)[0], 0.0);  // a negative slope flips the sign: no clipping

    LayerOutput narrow = matrix(1, 63);
    EXPECT_THROW(prelu_columns(narrow, slopes), InternalFailure);
}

TEST(FallibleBuffer, ReservationReportsFailureAndKeepsTheBuffer) {
    FallibleBuffer<double> b;
    ASSERT_TRUE(b.try_reserve_exact(10));
    EXPECT_EQ(b.capacity(), 10U);
    b.push_back(1.5);
    // With 8-byte doubles the byte count would wrap to 0, and an unchecked multiplication would
    // then seem to succeed.
    EXPECT_FALSE(b.try_reserve_exact(SIZE_MAX / 8 + 1));  // size not representable
    EXPECT_FALSE(b.try_reserve_exact(SIZE_MAX / 64));     // no such memory
    // Both failed calls must leave the old storage and its element in place.
    EXPECT_EQ(b.capacity(), 10U);
    ASSERT_EQ(b.size(), 1U);
    EXPECT_EQ(b[0], 1.5);
    EXPECT_TRUE(b.try_reserve_exact(4));  // never shrinks
    EXPECT_EQ(b.capacity(), 10U);
    b.clear();
    EXPECT_EQ(b.capacity(), 10U);
    b.extend(25);  // past the reservation: ordinary growth
    EXPECT_EQ(b.size(), 25U);
    EXPECT_GE(b.capacity(), 25U);
    EXPECT_THROW(b[25], InternalFailure);
}

TEST(Embedding, GrowthFailuresAreInternalFailuresWithoutText) {
    try {
        embedding_growth_failure();
        FAIL();
    } catch (const InternalFailure& f) {
        EXPECT_TRUE(f.message().empty());
    }
    EXPECT_THROW(layer_output_growth_failure(), InternalFailure);
}
