/*
 * Checks the feature blocks made from a byte buffer: a pass samples and counts words under one
 * seed, embeds the distinct words and pools their rows column by column. A block holds four runs
 * of 64 values in the order maximum, mean, minimum and standard deviation, with the counts as
 * weights. Expected values are rebuilt here from the counting and embedding functions. Other tests
 * compare the three-pass extraction with single passes and with concurrent calls, and check the
 * failure on short input.
 */
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "elf_builder.h"
#include "ngram/column_statistics.h"
#include "ngram/embedding.h"
#include "ngram/ngram_features.h"
#include "ngram/ngram_words.h"
#include "support/failure.h"
#include "test_data.h"

using namespace quorelfxp;
using namespace quorelfxp::ngram;

namespace {

using Block = NgramEmbeddingFeatures;

std::vector<std::uint32_t> block_bits(const Block& b) {
    std::vector<std::uint32_t> out;
    for (float v : b.values) out.push_back(std::bit_cast<std::uint32_t>(v));
    return out;
}

// Rounds as a double and narrows to float last; the other order could end on a different float.
float pooled(double v) { return static_cast<float>(round_fraction_to_4_digits(v)); }

}  // namespace

TEST(NgramEmbeddingPass, FourBytesPoolOneWord) {
    const std::uint8_t data[] = {0x7f, 0x45, 0x4c, 0x46};
    // Four bytes leave only offset 0, so all samples read the same word.
    const Block b = ngram_embedding_pass(Bytes(data, 4), 1);
    const Vec<std::uint32_t> word{0x7f454c46U};
    NibbleRowBuffer buffer;
    const LayerOutput h = embed_ngram_words(word, 0, buffer);
    for (std::size_t c = 0; c < 64; ++c) {
        const float v = pooled(h.row(0)[c]);
        // With one distinct word the maximum, mean and minimum coincide and the deviation is zero.
        EXPECT_EQ(b.values[c], v) << c;
        EXPECT_EQ(b.values[64 + c], v) << c;
        EXPECT_EQ(b.values[128 + c], v) << c;
        EXPECT_EQ(b.values[192 + c], 0.0f) << c;
    }
}

// Five bytes hold two words: the block is their count-weighted statistics.
TEST(NgramEmbeddingPass, LayoutOfTwoWeightedWords) {
    const std::uint8_t data[] = {0x10, 0x32, 0x54, 0x76, 0x98};
    // Five bytes have the offsets 0 and 1, giving the words 0x10325476 and 0x32547698. Their order
    // follows the table's slots, so the test takes words and counts from the result by index.
    auto counted = count_ngram_words(Bytes(data, 5), 2);
    ASSERT_TRUE(counted.is_ok());
    const NgramWordCounts& wc = counted.value();
    ASSERT_EQ(wc.words.size(), 2U);
    NibbleRowBuffer buffer;
    const LayerOutput h = embed_ngram_words(wc.words, 0, buffer);
    const double w0 = static_cast<double>(wc.counts[0]), w1 = static_cast<double>(wc.counts[1]);
    // The 100000 samples should split almost evenly over two offsets; a count this high for both
    // shows that neither word is starved.
    ASSERT_GT(w0, 40000.0);
    ASSERT_GT(w1, 40000.0);

    const Block b = ngram_embedding_pass(Bytes(data, 5), 2);
    for (std::size_t c = 0; c < 64; ++c) {
        const double x0 = h.row(0)[c], x1 = h.row(1)[c];
        const double mean = (w0 * x0 + w1 * x1) / (w0 + w1);
        // For two values the weighted population deviation reduces to this form. With equal
        // weights and the values 1 and 3 it is 2 * w / (2 * w) = 1.
        const double sd = std::fabs(x1 - x0) * std::sqrt(w0 * w1) / (w0 + w1);
        EXPECT_EQ(b.values[c], pooled(std::max(x0, x1))) << c;
        EXPECT_EQ(b.values[128 + c], pooled(std::min(x0, x1))) << c;
        // Maximum and minimum are picked from the rows and compare exactly. Mean and deviation are
        // computed here by another formula, so they need a tolerance for rounding.
        EXPECT_NEAR(b.values[64 + c], mean, 1e-4 + 1e-6 * std::fabs(mean)) << c;
        EXPECT_NEAR(b.values[192 + c], sd, 1e-4 + 1e-6 * sd) << c;
    }
}

TEST(ExtractNgramEmbeddingFeatures, PassesInSeedOrderAndIndependent) {
    const quorelfxp::testing::ByteVec file = quorelfxp::testing::minimal_executable();
    const Bytes data(file);
    const NgramFeatureBlocks blocks = extract_ngram_embedding_features(data);
    for (std::size_t i = 0; i < 3; ++i) {
        // Equality with a lone pass ties block i to seed i and shows that no pass depends on the
        // one before it.
        EXPECT_EQ(block_bits(blocks[i]), block_bits(ngram_embedding_pass(data, NGRAM_SEEDS[i]))) << i;
        for (float v : blocks[i].values) ASSERT_TRUE(std::isfinite(v));
    }
    EXPECT_NE(block_bits(blocks[0]), block_bits(blocks[1]));
    EXPECT_NE(block_bits(blocks[1]), block_bits(blocks[2]));
    // Nothing carries over from earlier calls.
    EXPECT_EQ(block_bits(extract_ngram_embedding_features(data)[2]), block_bits(blocks[2]));
}

TEST(ExtractNgramEmbeddingFeatures, ConcurrentCallsAgree) {
    const testdata::ByteVec data = testdata::mixed_bytes(300000, 5);
    const NgramFeatureBlocks expected = extract_ngram_embedding_features(Bytes(data));
    std::vector<NgramFeatureBlocks> results(6);
    std::vector<std::thread> threads;
    for (auto& r : results) {
        // Capturing r by reference binds to the vector element, not to the loop variable. The
        // vector keeps its size while the threads run, so each one writes to its own valid element
        // and shares only data, which is read.
        threads.emplace_back([&data, &r] { r = extract_ngram_embedding_features(Bytes(data)); });
    }
    for (auto& t : threads) t.join();
    for (const auto& r : results) {
        for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(block_bits(r[i]), block_bits(expected[i]));
    }
}

TEST(ExtractNgramEmbeddingFeatures, TooShortDataIsAnInternalFailure) {
    const std::uint8_t data[] = {0x7f, 0x45, 0x4c};
    try {
        (void)extract_ngram_embedding_features(Bytes(data, 3));
        FAIL() << "no failure";
    } catch (const InternalFailure& f) {
        // The text after the colon is the error that count_ngram_words gives for fewer than four
        // bytes.
        EXPECT_EQ(std::string_view(f.message().data(), f.message().size()),
                  "Elf buffer size is always at least 45 bytes: NotEnoughData");
    }
}

#ifdef QUORELFXP_STANDIN_EMBEDDING_WEIGHTS
// Pins the features of a fixed buffer under the generated stand-in weights:
// any change in the order of operations shows here.
TEST(ExtractNgramEmbeddingFeatures, GoldenValuesOfTheStandInWeights) {
    const testdata::ByteVec data = testdata::mixed_bytes(65536, 3);
    const NgramFeatureBlocks blocks = extract_ngram_embedding_features(Bytes(data));
    // A 64-bit FNV-1a hash over the bits of all values in block order. Shifting takes the low byte
    // first, so the result does not depend on the host's byte order.
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (const Block& b : blocks) {
        for (std::uint32_t v : block_bits(b)) {
            for (int i = 0; i < 4; ++i) {
                h ^= (v >> (8 * i)) & 0xffU;
                h *= 0x100000001b3ULL;
            }
        }
    }
    EXPECT_EQ(h, 0x9e9a79cf93ef3c93ULL) << std::hex << h;
}
#endif
