/*
 * Turns a file's bytes into three blocks of 256 floats, one per seed. Each pass counts the sampled
 * words, embeds the distinct ones chunk by chunk, and feeds every embedding row with its word's
 * count into running column statistics. Only those statistics outlive the chunks, and they are
 * rounded into the block at the end.
 */
#include "ngram/ngram_features.h"

#include "ngram/column_statistics.h"
#include "ngram/embedding.h"
#include "ngram/ngram_words.h"
#include "support/failure.h"

namespace quorelfxp::ngram {

namespace {

// Rounds while still a double, so the narrowing to float comes last.
float pooled(double v) { return static_cast<float>(round_fraction_to_4_digits(v)); }

}  // namespace

NgramEmbeddingFeatures ngram_embedding_pass(Bytes data, std::uint32_t seed) {
    auto counted = count_ngram_words(data, seed);
    if (!counted.is_ok()) {
        String message("Elf buffer size is always at least 45 bytes: ");
        const std::string_view text = error_text(counted.error());
        message.append(text.data(), text.size());
        fail(message);
    }

    // Declared outside the inner scope, so the word list and the embedding buffers are released
    // before pooling.
    PassColumnStatistics stats;
    {
        const NgramWordCounts counts = std::move(counted).value();
        const std::size_t n = counts.words.size();
        EmbeddingBuffers buffers;
        for (std::size_t chunk = 0; EMBEDDING_CHUNK_ROWS * chunk < n; ++chunk) {
            const LayerOutput& h = embed_ngram_chunk(counts.words, chunk, buffers);
            check(h.cols == EMBEDDING_COLUMNS, "assertion failed: h.cols == 64");
            const std::size_t first = EMBEDDING_CHUNK_ROWS * chunk;
            // Each column sees the words in list order; the columns are
            // independent, so adding row by row gives the same sums.
            for (std::size_t r = 0; r < h.rows; ++r) {
                // Row r of a chunk belongs to word first + r: row 5 of chunk 2 takes the count at
                // 2 * EMBEDDING_CHUNK_ROWS + 5.
                stats.push_row(h.row(r), static_cast<double>(counts.counts[first + r]));
            }
        }
    }

    NgramEmbeddingFeatures block;
    for (std::size_t c = 0; c < EMBEDDING_COLUMNS; ++c) {
        const ColumnStatistics st = stats.column(c);
        // Column 5, for example, fills slots 5, 69, 133 and 197.
        block.values[NgramEmbeddingFeatures::MAX_OFFSET + c] = pooled(st.max);
        block.values[NgramEmbeddingFeatures::MEAN_OFFSET + c] = pooled(st.mean);
        block.values[NgramEmbeddingFeatures::MIN_OFFSET + c] = pooled(st.min);
        block.values[NgramEmbeddingFeatures::STD_OFFSET + c] = pooled(standard_deviation(st));
    }
    return block;
}

NgramFeatureBlocks extract_ngram_embedding_features(Bytes data) {
    NgramFeatureBlocks blocks;
    for (std::size_t i = 0; i < NGRAM_PASS_COUNT; ++i) {
        blocks[i] = ngram_embedding_pass(data, NGRAM_SEEDS[i]);
    }
    return blocks;
}

}  // namespace quorelfxp::ngram
