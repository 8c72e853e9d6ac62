// Sampling and counting of the 4-byte words of one n-gram pass.
#pragma once

#include <cstdint>
#include <string_view>

#include "ngram/count_table.h"
#include "support/bytes.h"
#include "support/result.h"

namespace quorelfxp::ngram {

// The data range holds fewer than 4 bytes, so no word can be drawn.
struct NotEnoughData {};

constexpr std::string_view error_text(NotEnoughData) { return "NotEnoughData"; }

// Draws the pass's samples from `data` with a generator seeded with `seed` and
// counts the distinct words, handed on in the count table's slot order.
Result<NgramWordCounts, NotEnoughData> count_ngram_words(Bytes data, std::uint32_t seed);

}  // namespace quorelfxp::ngram
