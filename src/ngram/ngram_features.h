// The byte n-gram features of a file: three passes (seeds 1, 2, 3) that each
// sample 4-byte words from the ELF part of the file, embed the distinct words
// and pool the embeddings into 256 values.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "support/bytes.h"

namespace quorelfxp::ngram {

inline constexpr std::size_t NGRAM_FEATURE_COUNT = 256;
inline constexpr std::size_t NGRAM_PASS_COUNT = 3;
inline constexpr std::array<std::uint32_t, NGRAM_PASS_COUNT> NGRAM_SEEDS{1, 2, 3};

// Per embedding column c (0..63): max at c, count-weighted mean at 64 + c,
// min at 128 + c, count-weighted standard deviation at 192 + c.
struct NgramEmbeddingFeatures {
    static constexpr std::size_t MAX_OFFSET = 0;
    static constexpr std::size_t MEAN_OFFSET = 64;
    static constexpr std::size_t MIN_OFFSET = 128;
    static constexpr std::size_t STD_OFFSET = 192;

    std::array<float, NGRAM_FEATURE_COUNT> values{};
};

using NgramFeatureBlocks = std::array<NgramEmbeddingFeatures, NGRAM_PASS_COUNT>;

// `data` is the first `end` bytes of the file (where its ELF structures end).
// Returns the blocks in seed order. A range shorter than 4 bytes, which no
// accepted file gives, is an internal failure.
NgramFeatureBlocks extract_ngram_embedding_features(Bytes data);

// One pass with its own generator, table, buffers and statistics.
NgramEmbeddingFeatures ngram_embedding_pass(Bytes data, std::uint32_t seed);

}  // namespace quorelfxp::ngram
