// The open-addressing table that counts the sampled words of a pass. Its slot
// order is the order in which the pass pools the words, so the placement of
// each word is part of the features, not an implementation detail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "support/alloc.h"

namespace quorelfxp::ngram {

// The distinct words of a pass with their counts, in ascending slot order.
struct NgramWordCounts {
    Vec<std::uint32_t> words;
    Vec<std::uint64_t> counts;
};

// FNV-1a 64 over the word's bytes, least significant byte first.
constexpr std::uint64_t word_hash(std::uint32_t word) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (int i = 0; i < 4; ++i) {
        h ^= (word >> (8 * i)) & 0xffU;
        h *= 0x100000001b3ULL;
    }
    return h;
}

class NgramCountTable {
public:
    static constexpr std::size_t SLOT_COUNT = 131072;
    static constexpr std::size_t WINDOW = 8;
    static constexpr std::size_t USABLE_CAPACITY = SLOT_COUNT / 8 * 7;
    static constexpr std::uint8_t EMPTY = 0xFF;

    static constexpr std::size_t home_slot(std::uint64_t hash) { return hash & (SLOT_COUNT - 1); }
    static constexpr std::uint8_t control_byte_of(std::uint64_t hash) {
        return static_cast<std::uint8_t>(hash >> 57);
    }

    // Sized once for a whole pass: it never grows or rehashes.
    NgramCountTable();

    // Adds 1 to the word's count, inserting it with count 1 when new.
    void add(std::uint32_t word) { add(word, word_hash(word)); }
    // The same with the word's hash already at hand.
    void add(std::uint32_t word, std::uint64_t hash);

    // Asks the cache for the first probe window of a word with this hash, so
    // that adding it later finds the window at hand.
    void prefetch(std::uint64_t hash) const {
        const std::size_t p = home_slot(hash);
        __builtin_prefetch(control_.data() + p);
        __builtin_prefetch(slots_.data() + p, 1);
    }

    std::size_t size() const { return size_; }
    std::optional<std::size_t> slot_of(std::uint32_t word) const;
    // Control bytes 0..SLOT_COUNT+7; the last eight mirror slots 0..7.
    std::uint8_t control_byte(std::size_t index) const { return control_[index]; }
    std::uint64_t count_at(std::size_t slot) const { return slots_[slot].count; }

    // The occupied slots in ascending order, with lists of exactly size() entries.
    NgramWordCounts word_counts() const;

private:
    struct Probe {
        std::size_t slot;
        bool found;
    };
    // Where the word is, or else the slot that inserting it would take.
    Probe probe(std::uint32_t word, std::uint64_t hash) const;

    // A word and its count side by side, so that a probe touches one cache
    // line besides the control bytes. A pass draws 100000 samples, so the
    // count fits 32 bits.
    struct Slot {
        std::uint32_t word;
        std::uint32_t count;
    };

    Vec<std::uint8_t> control_;
    Vec<Slot> slots_;
    std::size_t size_ = 0;
};

}  // namespace quorelfxp::ngram
