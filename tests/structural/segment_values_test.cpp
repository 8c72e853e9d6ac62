/*
 * Builds ELF images with chosen program headers and checks the values at 31 to 282 and the
 * alignment flags at 332 and 333. ElfBuilder turns the ProgramHeader values into bytes,
 * parse_or_fail reads them back, and structural_features_of computes the values from the parsed
 * header. Indices 31 to 238 hold 13 type values for each of 16 positions, 239 to 254 the flag
 * words and 255 to 270 whether the alignment is below 2. Mean, minimum, maximum and deviation of
 * p_paddr, p_filesz and p_memsz follow at 271 to 282. Many comparisons use bit patterns, since an
 * absent value is one particular NaN.
 */
#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "elf/machine.h"
#include "structural/structural_features.h"
#include "structural_test_support.h"

using namespace quorelfxp::elf;
using namespace quorelfxp::structural;
using namespace quorelfxp::testing;

namespace {

constexpr std::uint32_t PT_LOAD = 1, PT_DYNAMIC = 2, PT_GNU_STACK = 0x6474e551;

StructuralFeatures features_of(const ByteVec& file) { return structural_features_of(parse_or_fail(file)); }

// The machine follows the word size only, so a big-endian 32-bit image also carries EM_386.
StructuralFeatures features_of_segments(Flavour flavour, const std::vector<ProgramHeader>& segments) {
    ElfBuilder b(flavour, flavour.is64 ? EM_X86_64 : EM_386);
    for (const ProgramHeader& s : segments) b.add_segment(s);
    return features_of(b.build());
}

// True for the one NaN pattern that marks a value as not available; a NaN with other bits counts
// as written.
bool is_nan_at(const StructuralFeatures& f, std::size_t i) { return is_nan_value(f, i); }

// p_offset and p_vaddr stay 0, which keeps the flag at 333 clear because 0 equals 0 % align. Tests
// of that flag set both fields afterwards.
ProgramHeader segment(std::uint32_t type, std::uint32_t flags, std::uint64_t paddr, std::uint64_t filesz,
                      std::uint64_t memsz, std::uint64_t align) {
    ProgramHeader p;
    p.p_type = type;
    p.p_flags = flags;
    p.p_paddr = paddr;
    p.p_filesz = filesz;
    p.p_memsz = memsz;
    p.p_align = align;
    return p;
}

// For example, category 9 at position 2 lies at 31 + 26 + 9 = 66.
constexpr std::size_t one_hot(std::size_t segment, std::size_t category) { return 31 + 13 * segment + category; }

// Per-segment values are written for exactly the first `written` positions.
void expect_per_segment_blocks(const StructuralFeatures& f, std::size_t written) {
    for (std::size_t i = 0; i < 16; ++i) {
        const bool present = i < written;
        // All 13 values of a position are present or absent together: a category that does not
        // apply to an existing segment is 0, not NaN.
        for (std::size_t c = 0; c < 13; ++c) EXPECT_EQ(!is_nan_at(f, one_hot(i, c)), present) << i << "/" << c;
        EXPECT_EQ(!is_nan_at(f, 239 + i), present) << i;
        EXPECT_EQ(!is_nan_at(f, 255 + i), present) << i;
    }
}

class SegmentValuesInEveryFlavour : public ::testing::TestWithParam<Flavour> {};

// The numbers used here fit in 32 bits, so the same expectations hold for each word size and byte
// order.
TEST_P(SegmentValuesInEveryFlavour, DescribesThreeSegmentsAndLeavesTheRestNaN) {
    const StructuralFeatures f = features_of_segments(GetParam(), {
        segment(PT_LOAD, 5, 0x400000, 0x200, 0x200, 0x1000),
        segment(PT_DYNAMIC, 6, 0x402000, 0x40, 0x100, 8),
        segment(PT_GNU_STACK, 6, 0, 0, 0, 1),
    });
    expect_per_segment_blocks(f, 3);
    for (std::size_t c = 0; c < 13; ++c) {
        EXPECT_EQ(f.get(one_hot(0, c)), c == 1 ? 1.0f : 0.0f);
        EXPECT_EQ(f.get(one_hot(1, c)), c == 2 ? 1.0f : 0.0f);
        EXPECT_EQ(f.get(one_hot(2, c)), c == 9 ? 1.0f : 0.0f);
    }
    EXPECT_EQ(f.get(66), 1.0f);  // PT_GNU_STACK at position 2
    EXPECT_EQ(f.get(239), 5.0f);
    EXPECT_EQ(f.get(240), 6.0f);
    EXPECT_EQ(f.get(241), 6.0f);
    EXPECT_EQ(f.get(255), 0.0f);
    EXPECT_EQ(f.get(256), 0.0f);
    EXPECT_EQ(f.get(257), 1.0f);

    // The stack segment's zero address counts too: the divisor is 3, and the minimum at 272 is 0.
    const double paddr_mean = (0x400000 + 0x402000) / 3.0;
    EXPECT_VALUE(f, 271, static_cast<float>(paddr_mean));
    EXPECT_VALUE(f, 272, 0.0f);
    EXPECT_VALUE(f, 273, static_cast<float>(0x402000));
    const double d0 = 0x400000 - paddr_mean, d1 = 0x402000 - paddr_mean, d2 = 0 - paddr_mean;
    // Population deviation: the squares are divided by 3, not 2, and the result is rounded to
    // float once, at the end.
    EXPECT_VALUE(f, 274, static_cast<float>(std::sqrt((d0 * d0 + d1 * d1 + d2 * d2) / 3.0)));
    // 0x200 + 0x40 + 0 is 576, so the mean is 192; for p_memsz below, 768 / 3 gives 256.
    EXPECT_VALUE(f, 275, static_cast<float>(0x240 / 3.0));
    EXPECT_VALUE(f, 276, 0.0f);
    EXPECT_VALUE(f, 277, 512.0f);
    EXPECT_VALUE(f, 279, static_cast<float>(0x300 / 3.0));
    EXPECT_VALUE(f, 281, 512.0f);
    EXPECT_EQ(f.get(332), 0.0f);
    EXPECT_EQ(f.get(333), 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Flavours, SegmentValuesInEveryFlavour,
                         ::testing::Values(ELF64_LE, ELF64_BE, ELF32_LE, ELF32_BE));

// Without segments there is nothing to average or describe, hence NaN. The two flags report that
// some segment breaks a rule, so with none they are a plain 0.
TEST(SegmentValues, NoSegmentLeavesEverySegmentValueNaNButTheAlignmentFlags) {
    const StructuralFeatures f = features_of_segments(ELF64_LE, {});
    for (std::size_t i = 31; i <= 282; ++i) EXPECT_TRUE(is_nan_at(f, i)) << i;
    EXPECT_EQ(bits(f.get(332)), bits(0.0f));
    EXPECT_EQ(bits(f.get(333)), bits(0.0f));
}

TEST(SegmentValues, OneSegmentMeanRoundsThroughDoubleWhileMinimumAndMaximumRoundOnce) {
    // Halfway between two floats only after the double has dropped the low bit:
    // one rounding gives 2^60 + 2^37, two roundings give 2^60.
    const std::uint64_t v = (std::uint64_t{1} << 60) + (std::uint64_t{1} << 36) + 1;
    // Floats at 2^60 lie 2^37 apart, so 2^36 is half a step and the extra 1 tips it upwards.
    // Doubles there lie 2^8 apart and lose the 1, and the remaining tie goes to the even
    // neighbour, 2^60.
    const float once = std::ldexp(1.0f, 60) + std::ldexp(1.0f, 37);
    const float twice = std::ldexp(1.0f, 60);
    // Confirms that this platform's conversions round as described before the extracted values are
    // judged by them.
    ASSERT_EQ(bits(static_cast<float>(v)), bits(once));
    ASSERT_EQ(bits(static_cast<float>(static_cast<double>(v))), bits(twice));

    const StructuralFeatures f = features_of_segments(ELF64_LE, {segment(PT_LOAD, 4, v, v, v, 0x1000)});
    for (std::size_t first : {271u, 275u, 279u}) {
        EXPECT_VALUE(f, first + 0, twice);
        EXPECT_VALUE(f, first + 1, once);
        EXPECT_VALUE(f, first + 2, once);
        // A lone value has deviation 0, even though its mean lost the low bit in double.
        EXPECT_VALUE(f, first + 3, 0.0f);
    }
    for (std::size_t i = 31; i <= 282; ++i) {
        // Position 0 fills 31 to 43, 239 and 255. The gaps are positions 1 to 15 of each block,
        // and the statistics from 271 on are all present.
        const bool nan_expected = (i >= 44 && i <= 238) || (i >= 240 && i <= 254) || (i >= 256 && i <= 270);
        EXPECT_EQ(is_nan_at(f, i), nan_expected) << i;
    }
}

// A 64-bit sum of the two p_paddr values, 2^64 - 1 and 1, would wrap to 0 and give a mean of 0.
TEST(SegmentValues, StatisticsNearTheTopOfTheRangeDoNotOverflow) {
    const StructuralFeatures f = features_of_segments(ELF64_LE, {
        segment(PT_LOAD, 4, UINT64_MAX, UINT64_MAX, 0, 0x1000),
        segment(PT_LOAD, 4, 1, UINT64_MAX, UINT64_MAX, 0x1000),
    });
    // p_paddr: the 128-bit sum 2^64 halves to 2^63; deviations of 2^63 each.
    EXPECT_VALUE(f, 271, 9223372036854775808.0f);
    EXPECT_VALUE(f, 272, 1.0f);
    // 2^64 - 1 has no exact float and rounds up to 2^64.
    EXPECT_VALUE(f, 273, 18446744073709551616.0f);
    EXPECT_VALUE(f, 274, 9223372036854775808.0f);
    // p_filesz: both values 2^64 - 1; the sum 2^65 - 2 rounds to 2^65 in double.
    EXPECT_VALUE(f, 275, 18446744073709551616.0f);
    EXPECT_VALUE(f, 278, 0.0f);
    // p_memsz: 0 and 2^64 - 1.
    EXPECT_VALUE(f, 279, 9223372036854775808.0f);
    EXPECT_VALUE(f, 280, 0.0f);
    EXPECT_VALUE(f, 281, 18446744073709551616.0f);
    EXPECT_VALUE(f, 282, 9223372036854775808.0f);
}

TEST(SegmentValues, TwentySegmentsDescribeSixteenAndCountAllInStatisticsAndFlags) {
    std::vector<ProgramHeader> segments;
    // p_filesz runs from 0 to 19: the sum is 190, the mean 9.5 and the squared deviations add up
    // to 665. Dividing by 20 gives the 33.25 used below; a sample deviation would use 665 / 19 =
    // 35.
    for (std::uint64_t i = 0; i < 20; ++i) segments.push_back(segment(PT_LOAD, 4, 0, i, 2 * i, 0x1000));
    segments[18].p_align = 3;  // beyond the described sixteen
    // 0x1234 % 0x1000 is 0x234, which differs from 0x401234, so this last segment alone must raise
    // the flag at 333, as segment 18 alone raises 332.
    segments[19].p_vaddr = 0x401234;
    segments[19].p_offset = 0x1234;
    const StructuralFeatures f = features_of_segments(ELF64_LE, segments);
    expect_per_segment_blocks(f, 16);
    EXPECT_VALUE(f, 275, 9.5f);
    EXPECT_VALUE(f, 276, 0.0f);
    EXPECT_VALUE(f, 277, 19.0f);
    EXPECT_VALUE(f, 278, static_cast<float>(std::sqrt(33.25)));
    EXPECT_VALUE(f, 281, 38.0f);
    EXPECT_EQ(f.get(332), 1.0f);
    EXPECT_EQ(f.get(333), 1.0f);
    for (std::size_t i = 31; i <= 282; ++i) EXPECT_FALSE(is_nan_at(f, i)) << i;
}

// The override changes only the stated entry size; the builder still writes records 56 bytes
// apart. 640 / 56 leaves 11 whole records, the last of them starting at byte 560, just past the
// ten real ones.
TEST(SegmentValues, LargerEntrySizeDescribesEveryEntryTheWalkReads) {
    // e_phnum 10 with 64-byte entries: 640 table bytes hold 11 records of 56.
    ElfBuilder b(ELF64_LE, EM_X86_64);
    for (std::uint64_t i = 1; i <= 10; ++i) b.add_segment(segment(PT_LOAD, 4, 0, i, i, 0x1000));
    // With no sections the tail follows the program headers directly, so these zeros supply the
    // eleventh record and keep the 640 bytes inside the file.
    b.append_tail(ByteVec(200, 0));
    b.override_header([](HeaderFields& h) { h.e_phentsize = 64; });
    const StructuralFeatures f = features_of(b.build());
    expect_per_segment_blocks(f, 11);
    EXPECT_EQ(f.get(one_hot(10, 0)), 1.0f);  // the zero bytes after the records: PT_NULL
    // 1 to 10 add up to 55, and the zero record raises the divisor to 11, giving 5. It also
    // supplies the minimum of 0.
    EXPECT_VALUE(f, 275, static_cast<float>(55.0 / 11.0));
    EXPECT_VALUE(f, 276, 0.0f);
    EXPECT_VALUE(f, 277, 10.0f);
}

TEST(SegmentValues, FlagsAreTheRawWordWhateverTheUndefinedBits) {
    const StructuralFeatures f = features_of_segments(ELF64_LE, {
        segment(PT_LOAD, 0x80000005, 0, 0, 0, 0x1000),
        segment(PT_LOAD, 8, 0, 0, 0, 0x1000),
        segment(PT_LOAD, 0xFFFFFFFF, 0, 0, 0, 0x1000),
    });
    // Floats at 2^31 lie 256 apart, so the low 5 is lost. 0xFFFFFFFF likewise rounds up to 2^32.
    EXPECT_VALUE(f, 239, 2147483648.0f);
    EXPECT_VALUE(f, 240, 8.0f);
    EXPECT_VALUE(f, 241, 4294967296.0f);
}

TEST(SegmentValues, AlignmentValuesAndFlags) {
    struct Case {
        const char* what;
        std::uint64_t offset, vaddr, align;
        // Expected values at 255, 332 and 333, in this order.
        float below_2, not_power_of_two, misaligned;
    };
    // The third flag compares the whole p_vaddr with p_offset % p_align. 0x1234 % 0x1000 is 0x234,
    // so address 0x234 passes and 0x401234 does not. With alignment 1 the remainder is 0, so any
    // address other than 0 is flagged.
    const Case cases[] = {
        {"align 0 is no power of two, skipped by 333", 0x1234, 0x401234, 0, 1, 1, 0},
        {"align 1", 0x1234, 0x401234, 1, 1, 0, 1},
        {"align 0x1000, vaddr equal to offset mod align", 0x1234, 0x234, 0x1000, 0, 0, 0},
        {"align 0x1000, vaddr taken whole", 0x1234, 0x401234, 0x1000, 0, 0, 1},
        {"offset 0 at 0x400000 with 2 MiB alignment", 0, 0x400000, 0x200000, 0, 0, 1},
        {"align 3", 0, 0, 3, 0, 1, 0},
        {"align 2^63", 5, 5, std::uint64_t{1} << 63, 0, 0, 0},
        {"align 2^64 - 1", 5, 5, UINT64_MAX, 0, 1, 0},
    };
    for (const Case& c : cases) {
        for (Flavour flavour : {ELF64_LE, ELF32_BE}) {
            // The builder keeps only the low 32 bits in 32-bit files, so 2^63 would arrive as 0
            // and test another case.
            if (!flavour.is64 && (c.align > UINT32_MAX || c.vaddr > UINT32_MAX)) continue;
            ProgramHeader p = segment(PT_LOAD, 4, 0, 0, 0, c.align);
            p.p_offset = c.offset;
            p.p_vaddr = c.vaddr;
            const StructuralFeatures f = features_of_segments(flavour, {p});
            EXPECT_EQ(f.get(255), c.below_2) << c.what;
            EXPECT_EQ(f.get(332), c.not_power_of_two) << c.what;
            EXPECT_EQ(f.get(333), c.misaligned) << c.what;
        }
    }
}

// 65535 is the largest count the 16-bit e_phnum can state.
TEST(SegmentValues, FullTableOfHugeSegmentsKeepsExactSums) {
    // 65535 sizes of 2^64 - 1: the sum needs 80 bits, and the result must not
    // depend on where a narrower sum would have wrapped.
    std::vector<ProgramHeader> segments(0xFFFF, segment(PT_LOAD, 4, 0, UINT64_MAX, 0, 0x1000));
    // Only the last entry has a p_memsz, so the mean and maximum at 279 and 281 come out right
    // only if the walk reaches the end of the table.
    segments.back().p_memsz = UINT64_MAX;
    const StructuralFeatures f = features_of_segments(ELF64_BE, segments);
    expect_per_segment_blocks(f, 16);
    EXPECT_VALUE(f, 275, 18446744073709551616.0f);
    EXPECT_VALUE(f, 278, 0.0f);
    EXPECT_VALUE(f, 279, static_cast<float>(18446744073709551616.0 / 65535.0));
    EXPECT_VALUE(f, 281, 18446744073709551616.0f);
    EXPECT_VALUE(f, 332, 0.0f);
    EXPECT_VALUE(f, 333, 0.0f);
}

}  // namespace
