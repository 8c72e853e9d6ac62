/*
 * Checks how words are sampled from a buffer and counted. A sampler turns random samples into
 * offsets below end - 3 and reads four bytes there as a big-endian word; the count table keeps
 * each distinct word in a slot found from its hash, and count_ngram_words joins the two and lists
 * the words in slot order. Fixed values pin sampling, hashing and probing on small cases. For
 * larger buffers a slow table written out here supplies the expected words, counts and order.
 */
#include <cstdint>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

#include "ngram/count_table.h"
#include "ngram/ngram_sampler.h"
#include "ngram/ngram_words.h"
#include "test_data.h"

using namespace quorelfxp;
using namespace quorelfxp::ngram;

namespace {

constexpr std::size_t SLOTS = NgramCountTable::SLOT_COUNT;

// The first `count` words (from `from` upwards) whose probe sequence starts at `slot`.
std::vector<std::uint32_t> words_with_home(std::size_t slot, std::size_t count,
                                           std::uint32_t from = 0) {
    std::vector<std::uint32_t> out;
    // Tries words in rising order until enough are found. With an even hash about one word in
    // SLOTS matches, so 25 words take some three million hashes.
    for (std::uint32_t w = from; out.size() < count; ++w) {
        if (NgramCountTable::home_slot(word_hash(w)) == slot) out.push_back(w);
    }
    return out;
}

// The table written plainly, slot by slot, as the placement rule reads.
NgramWordCounts reference_counts(Bytes data, std::uint32_t seed) {
    // -1 marks an empty slot; a used one holds a 7-bit tag from 0 to 127.
    std::vector<int> control(SLOTS, -1);
    std::vector<std::uint32_t> words(SLOTS);
    std::vector<std::uint64_t> counts(SLOTS);
    NgramSampler sampler(data, seed);
    while (auto w = sampler.next_word()) {
        const std::uint64_t h = word_hash(*w);
        const int tag = static_cast<int>(h >> 57);
        std::size_t p = h % SLOTS;
        // There is no exit for a full table. None is needed, as 100000 samples cannot fill 131072
        // slots.
        for (std::size_t step = 1;; ++step) {
            std::size_t found = SLOTS, empty = SLOTS;
            for (std::size_t j = 0; j < 8; ++j) {
                const std::size_t s = (p + j) % SLOTS;
                // The tag check also keeps word 0 from matching an empty slot, whose entry in
                // words is 0 too.
                if (found == SLOTS && control[s] == tag && words[s] == *w) found = s;
                if (empty == SLOTS && control[s] < 0) empty = s;
            }
            // A match anywhere in the window wins over an empty slot. If there is only an empty
            // slot the word is new, because words are never removed and it would have been placed
            // no further on.
            if (found != SLOTS) {
                ++counts[found];
                break;
            }
            if (empty != SLOTS) {
                control[empty] = tag;
                words[empty] = *w;
                counts[empty] = 1;
                break;
            }
            // The steps grow by 8 each time, so windows start at home, home + 8, home + 24, home +
            // 48 and so on.
            p = (p + 8 * step) % SLOTS;
        }
    }
    NgramWordCounts out;
    for (std::size_t s = 0; s < SLOTS; ++s) {
        if (control[s] >= 0) {
            out.words.push_back(words[s]);
            out.counts.push_back(counts[s]);
        }
    }
    return out;
}

}  // namespace

TEST(NgramSampler, RangeAndRejectCount) {
    // The range is end rounded up to a multiple of 1024, so 1025 gives 2048 and 5000 gives 5120.
    // Dividing 2^32 or 2^64 by 5120 leaves 4096, the reject count, while the power-of-two ranges
    // leave 0. Below four bytes there is no whole word, hence no samples.
    struct Case {
        std::size_t end;
        std::uint64_t range, reject, samples;
    } cases[] = {
        {1024, 1024, 0, 100000}, {1025, 2048, 0, 100000}, {5000, 5120, 4096, 100000},
        {4, 1024, 0, 100000},    {3, 1024, 0, 0},          {0, 0, 0, 0},
    };
    std::vector<std::uint8_t> data(5000);
    for (const Case& c : cases) {
        NgramSampler s(Bytes(data.data(), c.end), 1);
        EXPECT_EQ(s.range(), c.range) << c.end;
        EXPECT_EQ(s.reject_count(), c.reject) << c.end;
        EXPECT_EQ(s.number_of_samples(), c.samples) << c.end;
    }
}

TEST(NgramSampler, FirstSamplesOfSixteenBytes) {
    std::uint8_t data[16] = {};
    NgramSampler samples(Bytes(data, 16), 1);
    for (std::uint64_t expected : {1021U, 954U, 131U, 1023U, 241U, 406U}) {
        EXPECT_EQ(samples.draw_sample(), expected);
    }
    // The same samples modulo 16 - 3 = 13: 1021 gives 7, 954 gives 5, 131 gives 1 and 1023 gives
    // 9.
    NgramSampler offsets(Bytes(data, 16), 1);
    for (std::uint64_t expected : {7U, 5U, 1U, 9U, 7U, 3U}) EXPECT_EQ(offsets.draw_offset(), expected);
}

// Offsets are the samples modulo end - 3, whatever the reduction computes.
TEST(NgramSampler, OffsetsAreSamplesModuloEndMinusThree) {
    const testdata::ByteVec data((1 << 20) + 13);
    // The divisors are 1, 2, 4, 1021, 1022, 4997, 65536 and 1048586, which covers one, powers of
    // two and general values.
    for (const std::size_t end : {std::size_t{4}, std::size_t{5}, std::size_t{7}, std::size_t{1024},
                                  std::size_t{1025}, std::size_t{5000}, std::size_t{65539},
                                  data.size()}) {
        // Two samplers with the same seed run in step; a single one would move on with both calls.
        NgramSampler samples(Bytes(data.data(), end), 2);
        NgramSampler offsets(Bytes(data.data(), end), 2);
        for (int i = 0; i < 20000; ++i) {
            ASSERT_EQ(offsets.draw_offset(), samples.draw_sample() % (end - 3)) << end << " " << i;
        }
    }
}

// Offsets in batches continue the same sequence and stop at the last sample.
TEST(NgramSampler, OffsetBatchesFollowTheDraws) {
    std::uint8_t data[16] = {};
    NgramSampler s(Bytes(data, 16), 1);
    std::uint64_t batch[4];
    ASSERT_EQ(s.next_offsets(batch), 4U);
    EXPECT_EQ(std::vector<std::uint64_t>(batch, batch + 4),
              (std::vector<std::uint64_t>{7, 5, 1, 9}));
    EXPECT_EQ(s.samples_drawn(), 4U);
    EXPECT_EQ(s.draw_offset(), 7U);

    std::uint64_t big[4096];
    // Starts from the 4 offsets of the first batch. The single draw_offset is left out, so the
    // total below is right only if that draw does not count towards the samples.
    std::uint64_t total = 4;
    while (const std::size_t n = s.next_offsets(big)) total += n;
    EXPECT_EQ(total, NGRAM_SAMPLE_COUNT);
    EXPECT_EQ(s.samples_drawn(), NGRAM_SAMPLE_COUNT);
    EXPECT_EQ(s.next_offsets(batch), 0U);
    EXPECT_FALSE(s.next_word().has_value());
}

TEST(NgramSampler, WordsAreBigEndianAndStopAfterAllSamples) {
    const std::uint8_t data[] = {0x7f, 0x45, 0x4c, 0x46};
    NgramSampler s(Bytes(data, 4), 3);
    EXPECT_EQ(s.word_at(0), 0x7f454c46U);
    std::uint64_t drawn = 0;
    while (auto w = s.next_word()) {
        ASSERT_EQ(*w, 0x7f454c46U);
        ++drawn;
    }
    EXPECT_EQ(drawn, NGRAM_SAMPLE_COUNT);
    EXPECT_EQ(s.samples_drawn(), NGRAM_SAMPLE_COUNT);
}

TEST(NgramCountTable, HashSlotAndControlByteOfElfMagic) {
    const std::uint64_t h = word_hash(0x7f454c46U);
    EXPECT_EQ(h, 0x12a8f985a46960b3ULL);
    // The low 17 bits of the hash, 0x160b3, give slot 90291, and its top 7 bits, 0x12 >> 1, give
    // the control byte 9.
    EXPECT_EQ(NgramCountTable::home_slot(h), 90291U);
    EXPECT_EQ(NgramCountTable::control_byte_of(h), 9);

    NgramCountTable t;
    t.add(0x7f454c46U);
    EXPECT_EQ(t.slot_of(0x7f454c46U), 90291U);
    EXPECT_EQ(t.control_byte(90291), 9);
    EXPECT_EQ(t.control_byte(90290), NgramCountTable::EMPTY);
}

TEST(NgramCountTable, WindowWrapsAroundTheEnd) {
    // Three words share a home with only two slots left before the end, while the word in slot 5
    // leaves slot 0 free for the third.
    const auto late = words_with_home(SLOTS - 2, 3);
    const std::uint32_t early = words_with_home(5, 1)[0];
    NgramCountTable t;
    t.add(late[0]);
    t.add(late[1]);
    t.add(early);
    t.add(late[2]);  // slots 131070 and 131071 taken: wraps to slot 0
    EXPECT_EQ(t.slot_of(late[0]), SLOTS - 2);
    EXPECT_EQ(t.slot_of(late[1]), SLOTS - 1);
    EXPECT_EQ(t.slot_of(late[2]), 0U);
    EXPECT_EQ(t.slot_of(early), 5U);
    // The mirrored control byte lets the lookup from 131070 find slot 0 again.
    EXPECT_EQ(t.control_byte(SLOTS), NgramCountTable::control_byte_of(word_hash(late[2])));
    t.add(late[2]);
    EXPECT_EQ(t.count_at(0), 2U);
    // The second add of late[2] raises its count and takes no new slot.
    EXPECT_EQ(t.size(), 4U);

    const NgramWordCounts wc = t.word_counts();
    // Slot order, 0, 5, 131070 and 131071, not the order of adding.
    EXPECT_EQ(wc.words, (Vec<std::uint32_t>{late[2], early, late[0], late[1]}));
    EXPECT_EQ(wc.counts, (Vec<std::uint64_t>{2, 1, 1, 1}));
}

TEST(NgramCountTable, FullWindowsProbeTriangularly) {
    const std::size_t home = 1000;
    // 24 words fill three windows of eight, and the 25th goes to the first slot of the fourth.
    const auto words = words_with_home(home, 25);
    NgramCountTable t;
    for (std::uint32_t w : words) t.add(w);
    // Windows start at p0, p0 + 8, p0 + 8 + 16 and p0 + 8 + 16 + 24.
    std::vector<std::size_t> expected;
    for (std::size_t start : {home, home + 8, home + 24}) {
        for (std::size_t j = 0; j < 8; ++j) expected.push_back(start + j);
    }
    expected.push_back(home + 48);
    for (std::size_t i = 0; i < words.size(); ++i) {
        EXPECT_EQ(t.slot_of(words[i]), expected[i]) << i;
    }
    // Adding again must find each word behind the full windows instead of inserting it twice.
    for (std::uint32_t w : words) t.add(w);
    EXPECT_EQ(t.size(), 25U);
    for (std::size_t slot : expected) EXPECT_EQ(t.count_at(slot), 2U) << slot;
    // Searching from words.back() + 1 gives a word that was not added. Its lookup passes three
    // full windows and ends at an empty slot in the fourth.
    EXPECT_FALSE(t.slot_of(words_with_home(home, 1, words.back() + 1)[0]).has_value());
}

TEST(CountNgramWords, FourBytesGiveOneWord) {
    // The fifth byte lies beyond the length passed below; reading it would bring in a second word,
    // 0x454c4602.
    const std::uint8_t data[] = {0x7f, 0x45, 0x4c, 0x46, 0x02};
    auto r = count_ngram_words(Bytes(data, 4), 1);
    ASSERT_TRUE(r.is_ok());
    EXPECT_EQ(r.value().words, (Vec<std::uint32_t>{0x7f454c46U}));
    EXPECT_EQ(r.value().counts, (Vec<std::uint64_t>{100000}));
}

TEST(CountNgramWords, FewerThanFourBytesAreNotEnoughData) {
    const std::uint8_t data[] = {1, 2, 3};
    for (std::size_t end : {0U, 1U, 3U}) {
        auto r = count_ngram_words(Bytes(data, end), 1);
        ASSERT_FALSE(r.is_ok()) << end;
        EXPECT_EQ(error_text(r.error()), "NotEnoughData");
    }
}

// Dense and sparse data, filling the table far enough for long probes.
TEST(CountNgramWords, MatchesThePlainTableInSlotOrder) {
    // Random bytes give mostly distinct words, while the zero runs and patterns of the mixed
    // buffer repeat a few words often.
    const testdata::ByteVec random = testdata::random_bytes(1 << 20, 7);
    const testdata::ByteVec mixed = testdata::mixed_bytes(200000, 11);
    for (const testdata::ByteVec* data : {&random, &mixed}) {
        for (std::uint32_t seed : {1U, 2U}) {
            auto r = count_ngram_words(Bytes(*data), seed);
            ASSERT_TRUE(r.is_ok());
            const NgramWordCounts expected = reference_counts(Bytes(*data), seed);
            EXPECT_EQ(r.value().words, expected.words);
            EXPECT_EQ(r.value().counts, expected.counts);
            EXPECT_EQ(std::accumulate(r.value().counts.begin(), r.value().counts.end(),
                                      std::uint64_t{0}),
                      NGRAM_SAMPLE_COUNT);
            EXPECT_LE(r.value().words.size(), NGRAM_SAMPLE_COUNT);
            // The result is reserved at its exact size, with no spare room.
            EXPECT_EQ(r.value().words.capacity(), r.value().words.size());
        }
    }
    // More than 90000 words in 131072 slots is a load of over 68 percent.
    EXPECT_GT(count_ngram_words(Bytes(random), 1).value().words.size(), 90000U);
}
