/*
 * Turns a chunk of up to 512 sampled words into rows of 64 doubles. embed_into splits each word
 * into eight nibble values, runs them through the first dense layer into h1 and feeds h1 to the
 * second layer to fill h2. Both public entry points go through it and differ in who owns the
 * buffers and who picks the kernel. nibble_row, dense_layer_reference and prelu_columns spell out
 * the same steps in plain form, taking no part in that path.
 */
#include "ngram/embedding.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "support/failure.h"

namespace quorelfxp::ngram {

void embedding_growth_failure(SourceLocation where) { fail("", where); }

void layer_output_growth_failure(SourceLocation where) { fail("", where); }

std::array<double, EMBEDDING_INPUTS> nibble_row(std::uint32_t word) {
    std::array<double, EMBEDDING_INPUTS> row{};
    // b = 0 takes the top byte through a shift of 24. For 0x12345678 the first byte is 0x12, so
    // the row starts 2, 1 and ends 8, 7.
    for (std::size_t b = 0; b < 4; ++b) {
        const unsigned byte = (word >> (24 - 8 * b)) & 0xffU;
        row[2 * b] = static_cast<double>(byte & 15U);
        row[2 * b + 1] = static_cast<double>(byte >> 4);
    }
    return row;
}

std::size_t chunk_rows(std::size_t word_count, std::size_t chunk_index) {
    // The bound is the word count divided by 512, rounded up without an addition that could wrap.
    // It also keeps the subtraction below from going under zero. 1000 words give two chunks, of
    // 512 and 488 rows; an empty list has no valid chunk, so even index 0 fails.
    check(chunk_index < word_count / EMBEDDING_CHUNK_ROWS +
                            (word_count % EMBEDDING_CHUNK_ROWS != 0 ? 1 : 0),
          "assertion failed: 512 * chunk_index < words.len()");
    return std::min(EMBEDDING_CHUNK_ROWS, word_count - EMBEDDING_CHUNK_ROWS * chunk_index);
}

void dense_layer_reference(const double* x, std::size_t rows, const MatrixView& w,
                           std::span<const double, EMBEDDING_COLUMNS> bias, double* out) {
    // Rows of w may lie further apart than 64, since row_stride is used below; dense_prelu_layer
    // is stricter and demands exactly 64.
    check(w.cols == EMBEDDING_COLUMNS && w.col_stride == 1,
          "assertion failed: weights have 64 contiguous columns");
    const std::size_t inner = w.rows;
    for (std::size_t r = 0; r < rows; ++r) {
        const double* xr = x + r * inner;
        // Independent accumulators per output column: the compiler vectorises
        // across columns while each column keeps its own summation order.
        double acc[EMBEDDING_COLUMNS];
        for (std::size_t c = 0; c < EMBEDDING_COLUMNS; ++c) {
            acc[c] = 0.0;
        }
        // With k outside c, each step adds one contiguous weight row to the 64 sums. Every sum
        // still takes its products in ascending k, and the rounded result depends on that order.
        for (std::size_t k = 0; k < inner; ++k) {
            const double xk = xr[k];
            const double* wk = w.data + k * w.row_stride;
            for (std::size_t c = 0; c < EMBEDDING_COLUMNS; ++c) {
                acc[c] = acc[c] + xk * wk[c];
            }
        }
        double* o = out + r * EMBEDDING_COLUMNS;
        for (std::size_t c = 0; c < EMBEDDING_COLUMNS; ++c) {
            o[c] = bias[c] + acc[c];
        }
    }
}

void prelu_columns(LayerOutput& m, std::span<const double, EMBEDDING_COLUMNS> slopes) {
    check(m.cols == EMBEDDING_COLUMNS, "assertion failed: m.cols == 64");
    for (std::size_t r = 0; r < m.rows; ++r) {
        double* row = m.row(r);
        for (std::size_t c = 0; c < EMBEDDING_COLUMNS; ++c) {
            // Both arms computed and selected by mask: the signs of the
            // pre-activations are random, and a branch on them mispredicts.
            const double x = row[c];
            const double scaled = x * slopes[c];
            // The comparison gives 1 or 0, and 0 - 1 wraps to all ones, so keep is a full mask or
            // nothing. -0.0 compares equal to 0.0 and is kept with its sign; a NaN compares false
            // and takes the scaled arm, which is NaN as well.
            const std::uint64_t keep = 0 - static_cast<std::uint64_t>(std::isgreaterequal(x, 0.0));
            row[c] = std::bit_cast<double>((std::bit_cast<std::uint64_t>(x) & keep) |
                                           (std::bit_cast<std::uint64_t>(scaled) & ~keep));
        }
    }
}

namespace {

// The two input values of every byte value, low nibble first: a lookup per
// byte instead of two conversions.
constexpr auto BYTE_NIBBLES = [] {
    std::array<std::array<double, 2>, 256> table{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        // Byte 0xA7 gives {7.0, 10.0}, the same pair nibble_row computes.
        table[byte] = {static_cast<double>(byte & 15U), static_cast<double>(byte >> 4)};
    }
    return table;
}();

// Shapes `out` as rows x 64. Its storage is reserved on first use, with
// failure reported; within a pass no later chunk is larger than the first.
void shape_layer_output(LayerOutput& out, std::size_t rows, SourceLocation where) {
    // The division comes first because a wrapped rows * 64 would reserve too little and the kernel
    // would then write past the end.
    if (rows > SIZE_MAX / EMBEDDING_COLUMNS ||
        !out.values.try_reserve_exact(rows * EMBEDDING_COLUMNS)) {
        layer_output_growth_failure(where);
    }
    // Drops the previous chunk's rows, so that extend yields exactly this chunk's size even when
    // the last chunk is shorter.
    out.values.clear();
    out.values.extend(rows * EMBEDDING_COLUMNS);
    out.rows = rows;
    out.cols = EMBEDDING_COLUMNS;
}

// Leaves the result in h2. h1 and h2 must be distinct, because the second layer reads h1 while it
// writes h2.
void embed_into(std::span<const std::uint32_t> words, std::size_t chunk_index,
                NibbleRowBuffer& nibble_rows, LayerOutput& h1, LayerOutput& h2,
                DenseKernel kernel) {
    // Must precede the subspan: chunk_rows rejects an index past the end, so the offset and length
    // taken next lie within words.
    const std::size_t rows = chunk_rows(words.size(), chunk_index);
    const std::span<const std::uint32_t> chunk =
        words.subspan(EMBEDDING_CHUNK_ROWS * chunk_index, rows);

    nibble_rows.clear();
    if (!nibble_rows.try_reserve_exact(EMBEDDING_INPUTS * rows)) {
        embedding_growth_failure();
    }
    double* x = nibble_rows.extend(EMBEDDING_INPUTS * rows);
    for (const std::uint32_t word : chunk) {
        for (std::size_t b = 0; b < 4; ++b) {
            const auto& pair = BYTE_NIBBLES[(word >> (24 - 8 * b)) & 0xffU];
            *x++ = pair[0];
            *x++ = pair[1];
        }
    }

    // Each layer's bias and PReLU are applied as its kernel writes the rows out.
    const MatrixView& w1 = embedding_w1();
    // The location is taken here, not inside the helper, so a failed reservation reports which of
    // the two layers it was for.
    shape_layer_output(h1, rows, SourceLocation::current());
    // The kernel takes its input width from w1.rows, so a mismatch would make it step through
    // nibble_rows at the wrong row length.
    check(w1.rows == EMBEDDING_INPUTS, "assertion failed: x.cols == w1.rows");
    check(h1.cols == EMBEDDING_COLUMNS, "assertion failed: h1.cols == 64");
    dense_prelu_layer(kernel, nibble_rows.data(), rows, w1, embedding_b1(), embedding_alpha1(),
                      h1.values.data());

    const MatrixView& w2 = embedding_w2();
    shape_layer_output(h2, rows, SourceLocation::current());
    check(w2.rows == h1.cols, "assertion failed: h1.cols == w2.rows");
    check(h2.cols == EMBEDDING_COLUMNS, "assertion failed: h2.cols == 64");
    dense_prelu_layer(kernel, h1.values.data(), rows, w2, embedding_b2(), embedding_alpha2(),
                      h2.values.data());
}

}  // namespace

// The result refers into buffers, so it must not outlive them.
const LayerOutput& embed_ngram_chunk(std::span<const std::uint32_t> words, std::size_t chunk_index,
                                     EmbeddingBuffers& buffers, DenseKernel kernel) {
    embed_into(words, chunk_index, buffers.nibble_rows, buffers.h1, buffers.h2, kernel);
    return buffers.h2;
}

// h1 is scratch and is released on return, while h2 passes to the caller. Only the nibble buffer
// carries over between calls.
LayerOutput embed_ngram_words(std::span<const std::uint32_t> words, std::size_t chunk_index,
                              NibbleRowBuffer& nibble_rows) {
    LayerOutput h1;
    LayerOutput h2;
    embed_into(words, chunk_index, nibble_rows, h1, h2, widest_dense_kernel());
    return h2;
}

}  // namespace quorelfxp::ngram
