/*
 * Describes the program header entries in two separate steps. The first writes type, flags and
 * small-alignment values for the leading segments, then the mean, minimum, maximum and deviation
 * of three fields over all segments. With fewer than 16 segments the unused places are left
 * untouched, and with none the statistics are too. The second step reduces all segments to two
 * alignment flags, which are written even for an empty list.
 */
#include "structural/segment_values.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "structural/structural_layout.h"
#include "support/failure.h"

namespace quorelfxp::structural {

namespace {

using elf::ProgramHeaderEntry;

// Only the first segments have values of their own.
constexpr std::size_t SEGMENTS_DESCRIBED = 16;

static_assert(SEGMENT_TYPE_ONE_HOT.count == SEGMENTS_DESCRIBED * elf::SEGMENT_TYPE_CATEGORY_COUNT);
static_assert(SEGMENT_FLAGS.count == SEGMENTS_DESCRIBED);
static_assert(SEGMENT_ALIGN_BELOW_2.count == SEGMENTS_DESCRIBED);

// Four statistics for each of three fields.
constexpr std::size_t STATISTICS_PER_FIELD = 4;
// Each field owns four consecutive indices: physical address 0 to 3, file size 4 to 7, memory size
// 8 to 11.
constexpr std::size_t PADDR_STATISTICS = SEGMENT_STATISTICS.first + 0 * STATISTICS_PER_FIELD;
constexpr std::size_t FILESZ_STATISTICS = SEGMENT_STATISTICS.first + 1 * STATISTICS_PER_FIELD;
constexpr std::size_t MEMSZ_STATISTICS = SEGMENT_STATISTICS.first + 2 * STATISTICS_PER_FIELD;
static_assert(SEGMENT_STATISTICS.count == 3 * STATISTICS_PER_FIELD);

constexpr std::size_t ALIGN_NOT_POWER_OF_TWO = SEGMENT_ALIGNMENT.first + 0;
constexpr std::size_t VADDR_MISALIGNED = SEGMENT_ALIGNMENT.first + 1;
static_assert(VADDR_MISALIGNED == SEGMENT_ALIGNMENT.last());

// Needs at least one segment, since it divides by their number. The first pass finds sum, minimum
// and maximum, the second the squared distances from the mean. Dividing by n, not n - 1, gives the
// population deviation: for 2 and 6 the mean is 4, the squares add up to 8, and the deviation is
// sqrt(8 / 2) = 2.
template <class Field>
void write_statistics(StructuralFeatures& features, std::size_t first, std::span<const ProgramHeaderEntry> segments,
                      Field field) {
    std::uint64_t minimum = UINT64_MAX;
    std::uint64_t maximum = 0;
    U128 sum = 0;  // cannot overflow: at most 2^64 values of 64 bits
    for (const ProgramHeaderEntry& segment : segments) {
        const std::uint64_t v = field(segment);
        minimum = std::min(minimum, v);
        maximum = std::max(maximum, v);
        sum += v;
    }
    const double n = static_cast<double>(segments.size());
    // The integer sum is exact, so rounding to double starts only here.
    const double mean = static_cast<double>(sum) / n;
    // Deviations in list order: the order of the sum fixes the result's bits.
    double squares = 0.0;
    for (const ProgramHeaderEntry& segment : segments) {
        const double d = static_cast<double>(field(segment)) - mean;
        squares += d * d;
    }
    const double deviation = std::sqrt(squares / n);

    features.set(first + 0, static_cast<float>(mean));
    features.set(first + 1, feature_value(minimum));
    features.set(first + 2, feature_value(maximum));
    features.set(first + 3, static_cast<float>(deviation));
}

}  // namespace

void write_segment_values(StructuralFeatures& features, std::span<const ProgramHeaderEntry> segments) {
    const std::size_t described = std::min<std::size_t>(segments.size(), SEGMENTS_DESCRIBED);
    for (std::size_t i = 0; i < described; ++i) {
        const ProgramHeaderEntry& segment = segments[i];
        // Blocks follow one another by segment, so segment 2 begins two whole category counts
        // after the first index.
        const std::size_t one_hot = SEGMENT_TYPE_ONE_HOT.first + elf::SEGMENT_TYPE_CATEGORY_COUNT * i;
        for (std::size_t c = 0; c < elf::SEGMENT_TYPE_CATEGORY_COUNT; ++c) {
            features.set(one_hot + c, 0.0f);
        }
        // A category past the last would land in the next segment's block.
        check(segment.type_category < elf::SEGMENT_TYPE_CATEGORY_COUNT,
              "assertion failed: type_category < SEGMENT_TYPE_CATEGORY_COUNT");
        features.set(one_hot + segment.type_category, 1.0f);
        features.set(SEGMENT_FLAGS.first + i, feature_value(segment.p_flags));
        // True for alignments 0 and 1, which both ask for no alignment.
        features.set(SEGMENT_ALIGN_BELOW_2.first + i, feature_flag(segment.p_align < 2));
    }

    // Returning here keeps the statistics from dividing by zero.
    if (segments.empty()) {
        return;
    }
    write_statistics(features, PADDR_STATISTICS, segments, [](const ProgramHeaderEntry& s) { return s.p_paddr; });
    write_statistics(features, FILESZ_STATISTICS, segments, [](const ProgramHeaderEntry& s) { return s.p_filesz; });
    write_statistics(features, MEMSZ_STATISTICS, segments, [](const ProgramHeaderEntry& s) { return s.p_memsz; });
}

void write_segment_alignment_values(StructuralFeatures& features, std::span<const ProgramHeaderEntry> segments) {
    // A power of two has exactly one bit set. Alignment 1 therefore passes, while 0 has no bits
    // and raises the flag, as does 6 with two.
    const bool not_power_of_two = std::any_of(segments.begin(), segments.end(), [](const ProgramHeaderEntry& s) {
        return std::popcount(s.p_align) != 1;
    });
    // p_vaddr is compared whole with the offset's remainder, not reduced by
    // the alignment itself: the model was trained on this comparison.
    const bool misaligned = std::any_of(segments.begin(), segments.end(), [](const ProgramHeaderEntry& s) {
        // The zero test comes first because a remainder by zero is undefined. With offset 0x1234
        // and alignment 0x1000 the remainder is 0x234, and any other address raises the flag.
        return s.p_align != 0 && s.p_vaddr != s.p_offset % s.p_align;
    });
    features.set(ALIGN_NOT_POWER_OF_TWO, feature_flag(not_power_of_two));
    features.set(VADDR_MISALIGNED, feature_flag(misaligned));
}

}  // namespace quorelfxp::structural
