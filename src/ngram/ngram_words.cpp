#include "ngram/ngram_words.h"

#include "ngram/ngram_sampler.h"

namespace quorelfxp::ngram {

Result<NgramWordCounts, NotEnoughData> count_ngram_words(Bytes data, std::uint32_t seed) {
    NgramSampler sampler(data, seed);
    if (sampler.number_of_samples() == 0) {
        return err(NotEnoughData{});
    }
    NgramCountTable table;
    while (auto word = sampler.next_word()) {
        table.add(*word);
    }
    if (table.size() == 0) {
        return err(NotEnoughData{});
    }
    return table.word_counts();
}

}  // namespace quorelfxp::ngram
