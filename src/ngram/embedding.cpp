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
    for (std::size_t b = 0; b < 4; ++b) {
        const unsigned byte = (word >> (24 - 8 * b)) & 0xffU;
        row[2 * b] = static_cast<double>(byte & 15U);
        row[2 * b + 1] = static_cast<double>(byte >> 4);
    }
    return row;
}

std::size_t chunk_rows(std::size_t word_count, std::size_t chunk_index) {
    check(chunk_index < word_count / EMBEDDING_CHUNK_ROWS +
                            (word_count % EMBEDDING_CHUNK_ROWS != 0 ? 1 : 0),
          "assertion failed: 512 * chunk_index < words.len()");
    return std::min(EMBEDDING_CHUNK_ROWS, word_count - EMBEDDING_CHUNK_ROWS * chunk_index);
}

void dense_layer_reference(const double* x, std::size_t rows, const MatrixView& w,
                           std::span<const double, EMBEDDING_COLUMNS> bias, double* out) {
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
            const std::uint64_t keep = 0 - static_cast<std::uint64_t>(std::isgreaterequal(x, 0.0));
            row[c] = std::bit_cast<double>((std::bit_cast<std::uint64_t>(x) & keep) |
                                           (std::bit_cast<std::uint64_t>(scaled) & ~keep));
        }
    }
}

namespace {

// A rows x 64 layer output with its storage reserved, or a failure.
LayerOutput reserve_layer_output(std::size_t rows, SourceLocation where) {
    LayerOutput out;
    if (rows > SIZE_MAX / EMBEDDING_COLUMNS ||
        !out.values.try_reserve_exact(rows * EMBEDDING_COLUMNS)) {
        layer_output_growth_failure(where);
    }
    out.values.extend(rows * EMBEDDING_COLUMNS);
    out.rows = rows;
    out.cols = EMBEDDING_COLUMNS;
    return out;
}

}  // namespace

LayerOutput embed_ngram_words(std::span<const std::uint32_t> words, std::size_t chunk_index,
                              NibbleRowBuffer& nibble_rows) {
    const std::size_t rows = chunk_rows(words.size(), chunk_index);
    const std::span<const std::uint32_t> chunk =
        words.subspan(EMBEDDING_CHUNK_ROWS * chunk_index, rows);

    nibble_rows.clear();
    if (!nibble_rows.try_reserve_exact(EMBEDDING_INPUTS * rows)) {
        embedding_growth_failure();
    }
    for (const std::uint32_t word : chunk) {
        const auto row = nibble_row(word);
        std::copy(row.begin(), row.end(), nibble_rows.extend(EMBEDDING_INPUTS));
    }

    const MatrixView& w1 = embedding_w1();
    LayerOutput h1 = reserve_layer_output(rows, SourceLocation::current());
    check(w1.rows == EMBEDDING_INPUTS, "assertion failed: x.cols == w1.rows");
    check(h1.cols == EMBEDDING_COLUMNS, "assertion failed: h1.cols == 64");
    dense_layer_reference(nibble_rows.data(), rows, w1, embedding_b1(), h1.values.data());
    prelu_columns(h1, embedding_alpha1());

    const MatrixView& w2 = embedding_w2();
    LayerOutput h2 = reserve_layer_output(rows, SourceLocation::current());
    check(w2.rows == h1.cols, "assertion failed: h1.cols == w2.rows");
    check(h2.cols == EMBEDDING_COLUMNS, "assertion failed: h2.cols == 64");
    dense_layer_reference(h1.values.data(), rows, w2, embedding_b2(), h2.values.data());
    h1 = LayerOutput{};
    prelu_columns(h2, embedding_alpha2());
    return h2;
}

}  // namespace quorelfxp::ngram
