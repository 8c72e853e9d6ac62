#include "ngram/count_table.h"

#include <bit>
#include <cstring>

#include "ngram/ngram_sampler.h"
#include "support/failure.h"

namespace quorelfxp::ngram {

namespace {

constexpr std::uint64_t LOW_BITS = 0x7f7f7f7f7f7f7f7fULL;
constexpr std::uint64_t HIGH_BITS = 0x8080808080808080ULL;
constexpr std::size_t SLOT_MASK = NgramCountTable::SLOT_COUNT - 1;

// Control bytes of slots p..p+7 with slot p in the lowest byte. The mirrored
// tail lets a window starting near the end read on into slots 0..7.
std::uint64_t load_window(const std::uint8_t* control) {
    std::uint64_t w;
    std::memcpy(&w, control, sizeof w);
    if constexpr (std::endian::native == std::endian::big) {
        w = __builtin_bswap64(w);
    }
    return w;
}

// High bit set in exactly the bytes of the window that equal `byte`.
std::uint64_t bytes_equal(std::uint64_t window, std::uint8_t byte) {
    const std::uint64_t x = window ^ (0x0101010101010101ULL * byte);
    return ~(((x & LOW_BITS) + LOW_BITS) | x | LOW_BITS);
}

// Occupied slots hold a 7-bit control byte; only empty slots have the high bit.
std::uint64_t empty_bytes(std::uint64_t window) { return window & HIGH_BITS; }

std::size_t first_byte(std::uint64_t mask) {
    return static_cast<std::size_t>(std::countr_zero(mask)) / 8;
}

}  // namespace

static_assert(NGRAM_SAMPLE_COUNT <= UINT32_MAX);

NgramCountTable::NgramCountTable() : control_(SLOT_COUNT + WINDOW, EMPTY), slots_(SLOT_COUNT) {}

NgramCountTable::Probe NgramCountTable::probe(std::uint32_t word, std::uint64_t hash) const {
    const std::uint8_t tag = control_byte_of(hash);
    std::size_t p = home_slot(hash);
    // Triangular steps over windows visit every window of a power-of-two
    // table, so a table with an empty slot always ends the probe.
    for (std::size_t step = 1; step <= SLOT_COUNT / WINDOW; ++step) {
        const std::uint64_t window = load_window(control_.data() + p);
        for (std::uint64_t m = bytes_equal(window, tag); m != 0; m &= m - 1) {
            const std::size_t slot = (p + first_byte(m)) & SLOT_MASK;
            if (slots_[slot].word == word) {
                return {slot, true};
            }
        }
        const std::uint64_t empty = empty_bytes(window);
        if (empty != 0) {
            return {(p + first_byte(empty)) & SLOT_MASK, false};
        }
        p = (p + WINDOW * step) & SLOT_MASK;
    }
    fail("assertion failed: the count table has an empty slot");
}

void NgramCountTable::add(std::uint32_t word, std::uint64_t hash) {
    const Probe at = probe(word, hash);
    if (at.found) {
        slots_[at.slot].count += 1;
        return;
    }
    check(size_ < USABLE_CAPACITY, "assertion failed: count table within its capacity");
    const std::uint8_t tag = control_byte_of(hash);
    control_[at.slot] = tag;
    if (at.slot < WINDOW) {
        control_[SLOT_COUNT + at.slot] = tag;
    }
    slots_[at.slot] = Slot{word, 1};
    ++size_;
}

std::optional<std::size_t> NgramCountTable::slot_of(std::uint32_t word) const {
    const Probe at = probe(word, word_hash(word));
    if (!at.found) {
        return std::nullopt;
    }
    return at.slot;
}

NgramWordCounts NgramCountTable::word_counts() const {
    NgramWordCounts out;
    out.words.reserve(size_);
    out.counts.reserve(size_);
    // Eight control bytes at a time; the occupied ones have the high bit clear.
    for (std::size_t group = 0; group < SLOT_COUNT; group += WINDOW) {
        for (std::uint64_t m = ~load_window(control_.data() + group) & HIGH_BITS; m != 0;
             m &= m - 1) {
            const Slot& slot = slots_[group + first_byte(m)];
            out.words.push_back(slot.word);
            out.counts.push_back(slot.count);
        }
    }
    return out;
}

}  // namespace quorelfxp::ngram
