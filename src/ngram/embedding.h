// The n-gram embedding network: each sampled word becomes a row of 64 doubles
// through two dense layers with PReLU activations, evaluated chunk by chunk.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "ngram/dense_kernel.h"
#include "ngram/embedding_weights.h"
#include "ngram/fallible_buffer.h"

namespace quorelfxp::ngram {

inline constexpr std::size_t EMBEDDING_CHUNK_ROWS = 512;

// The input rows of a chunk; one buffer per pass, reused by every chunk.
using NibbleRowBuffer = FallibleBuffer<double>;

// A layer's output: rows x cols doubles, row-major.
struct LayerOutput {
    FallibleBuffer<double> values;
    std::size_t rows = 0;
    std::size_t cols = 0;

    const double* row(std::size_t r) const { return values.data() + r * cols; }
    double* row(std::size_t r) { return values.data() + r * cols; }
};

// Internal failures of the embedding's reservations; their reports carry no
// message text.
[[noreturn]] void embedding_growth_failure(
    SourceLocation where = SourceLocation::current());
[[noreturn]] void layer_output_growth_failure(
    SourceLocation where = SourceLocation::current());

// The network's input for a word: its 8 nibbles, low before high, bytes in
// file order (the word's most significant byte first).
std::array<double, EMBEDDING_INPUTS> nibble_row(std::uint32_t word);

// Rows of chunk `chunk_index`: min(512, n - 512 * chunk_index) for n words.
std::size_t chunk_rows(std::size_t word_count, std::size_t chunk_index);

// The working storage of one pass: the input rows and both layer outputs,
// reserved by the first chunk (the largest) and reused by every later one.
struct EmbeddingBuffers {
    NibbleRowBuffer nibble_rows;
    LayerOutput h1;
    LayerOutput h2;
};

// The embeddings of words[512 * chunk_index ...], one row of 64 per word, in
// buffers.h2 until the next call. Every row depends only on its word, never on
// the chunk around it, and every kernel gives the same bits.
const LayerOutput& embed_ngram_chunk(std::span<const std::uint32_t> words, std::size_t chunk_index,
                                     EmbeddingBuffers& buffers,
                                     DenseKernel kernel = widest_dense_kernel());

// The same rows in a matrix of their own, with the layer outputs reserved for
// this call alone.
LayerOutput embed_ngram_words(std::span<const std::uint32_t> words, std::size_t chunk_index,
                              NibbleRowBuffer& nibble_rows);

// PReLU in place: x for x >= 0 (either zero kept), else x * slope[column].
void prelu_columns(LayerOutput& m, std::span<const double, EMBEDDING_COLUMNS> slopes);

// out = x * w + bias for `rows` rows of `w.rows` inputs: each element summed
// over the inputs in ascending order from +0.0, every product and sum rounded
// on its own, the bias added after the sum. The reference for any faster
// kernel, which must give the same bits.
void dense_layer_reference(const double* x, std::size_t rows, const MatrixView& w,
                           std::span<const double, EMBEDDING_COLUMNS> bias, double* out);

}  // namespace quorelfxp::ngram
