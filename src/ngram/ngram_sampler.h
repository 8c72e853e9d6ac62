// Draws the random 4-byte words of one n-gram pass from the file's ELF part.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "ngram/mersenne_twister.h"
#include "support/bytes.h"

namespace quorelfxp::ngram {

// Words drawn by every pass of a file with at least one complete word.
inline constexpr std::uint64_t NGRAM_SAMPLE_COUNT = 100000;

class NgramSampler {
public:
    NgramSampler(Bytes data, std::uint32_t seed);

    // The sampling range: the data length rounded up to a multiple of 1024.
    std::uint64_t range() const { return range_; }
    // (2^64 - range) mod range: the draws that the rejection zone turns away.
    std::uint64_t reject_count() const { return reject_count_; }
    std::uint64_t number_of_samples() const { return number_of_samples_; }
    std::uint64_t samples_drawn() const { return samples_drawn_; }

    // One sample in [0, range): a widening multiply of a 64-bit output with
    // the range, redrawn while its low half falls in the rejection zone.
    std::uint64_t draw_sample();
    // A sample reduced to the offset of a complete word in the data.
    std::uint64_t draw_offset();
    // The next sampled word (big-endian), or nothing once all are drawn.
    std::optional<std::uint32_t> next_word();

    // The offsets of the next samples, as many as `out` holds or as remain;
    // returns how many were written.
    std::size_t next_offsets(std::span<std::uint64_t> out);

    // The word read big-endian at offset.
    std::uint32_t word_at(std::uint64_t offset) const;

private:
    Bytes data_;
    MersenneTwister generator_;
    std::uint64_t low_ = 0;
    std::uint64_t range_;
    std::uint64_t reject_count_;
    std::uint64_t samples_drawn_ = 0;
    std::uint64_t number_of_samples_;
    // Offsets are samples modulo end - 3, reduced by a multiply with this
    // reciprocal, floor((2^64 - 1) / (end - 3)), and a correction, instead
    // of a division per sample.
    std::uint64_t offset_divisor_;
    std::uint64_t offset_reciprocal_;
};

}  // namespace quorelfxp::ngram
