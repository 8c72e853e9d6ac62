#include "ngram/ngram_words.h"

#include <algorithm>
#include <span>

#include "ngram/ngram_sampler.h"

namespace quorelfxp::ngram {

Result<NgramWordCounts, NotEnoughData> count_ngram_words(Bytes data, std::uint32_t seed) {
    NgramSampler sampler(data, seed);
    if (sampler.number_of_samples() == 0) {
        return err(NotEnoughData{});
    }
    NgramCountTable table;
    // A pipeline over a ring of samples: each step draws a few offsets and
    // asks for their bytes, reads the words drawn READ_LAG samples earlier
    // and asks for their table windows, and counts the words read COUNT_LAG
    // samples before that. The cache misses of some fifty samples are in
    // flight at once instead of each stalling the count in turn; draws and
    // insertions keep the order of doing one sample at a time.
    constexpr std::size_t STEP = 8;
    constexpr std::size_t READ_LAG = 32;
    constexpr std::size_t COUNT_LAG = 16;
    constexpr std::size_t RING = 64;
    static_assert(READ_LAG + COUNT_LAG + STEP <= RING && RING % STEP == 0);
    std::uint64_t offsets[RING];
    std::uint32_t words[RING];
    std::uint64_t hashes[RING];
    const std::uint8_t* bytes = data.data();
    std::uint64_t drawn = 0;
    std::uint64_t read = 0;
    std::uint64_t counted = 0;
    bool all_drawn = false;
    while (!all_drawn || counted < drawn) {
        if (!all_drawn) {
            std::uint64_t* next = offsets + drawn % RING;
            const std::size_t n = sampler.next_offsets(std::span<std::uint64_t>(next, STEP));
            for (std::size_t i = 0; i < n; ++i) {
                __builtin_prefetch(bytes + next[i]);
            }
            drawn += n;
            all_drawn = n < STEP;
        }
        const std::uint64_t readable =
            all_drawn ? drawn : drawn - std::min(drawn, std::uint64_t{READ_LAG});
        for (; read < readable; ++read) {
            const std::size_t at = read % RING;
            words[at] = sampler.word_at(offsets[at]);
            hashes[at] = word_hash(words[at]);
            table.prefetch(hashes[at]);
        }
        const std::uint64_t countable =
            all_drawn ? read : read - std::min(read, std::uint64_t{COUNT_LAG});
        for (; counted < countable; ++counted) {
            const std::size_t at = counted % RING;
            table.add(words[at], hashes[at]);
        }
    }
    if (table.size() == 0) {
        return err(NotEnoughData{});
    }
    return table.word_counts();
}

}  // namespace quorelfxp::ngram
