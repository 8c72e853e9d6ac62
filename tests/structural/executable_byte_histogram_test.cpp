/*
 * Checks the 256 values, from index 362 on, that describe how often each byte value occurs in
 * executable sections. A section adds, for each byte value, its count divided by the section size
 * times N, where N is the number of non-empty executable sections taken. The tests skip the
 * parser: Layout collects file bytes and section entries, histogram_of passes them to the writer,
 * and expect_histogram compares the whole block and its two neighbours. Expected results are
 * worked out by hand, some as exact float bits.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "elf/table_entries.h"
#include "structural/executable_byte_histogram.h"
#include "structural/structural_features.h"
#include "structural_test_support.h"

using namespace quorelfxp;
using namespace quorelfxp::structural;
using namespace quorelfxp::testing;

namespace {

constexpr std::uint64_t SHF_ALLOC = 0x2, SHF_EXECINSTR = 0x4;

// The defaults describe an ordinary code section, type 1 with the alloc and execute flags. The
// derived fields are filled from the same type and flags, so an entry does not contradict itself.
elf::SectionHeaderEntry code(std::uint64_t offset, std::uint64_t size, std::uint64_t flags = SHF_ALLOC | SHF_EXECINSTR,
                             std::uint32_t sh_type = 1) {
    elf::SectionHeaderEntry s{};
    s.sh_type = sh_type;
    s.type_category = elf::section_type_category(sh_type);
    s.sh_flags = flags;
    s.has_undefined_flags = elf::section_flags_undefined_64(flags);
    s.sh_offset = offset;
    s.sh_size = size;
    return s;
}

// A file and the executable sections laid into it one after another.
struct Layout {
    ByteVec file;
    Vec<elf::SectionHeaderEntry> sections;

    Layout& add(const ByteVec& bytes) {
        // The offset is the file size before the bytes are appended, so this line must come before
        // the insert.
        sections.push_back(code(file.size(), bytes.size()));
        file.insert(file.end(), bytes.begin(), bytes.end());
        return *this;
    }
    // Adds an entry without any bytes, which lets a section be empty, overlap another or point
    // past the end of the file.
    Layout& add_entry(const elf::SectionHeaderEntry& e) {
        sections.push_back(e);
        return *this;
    }
};

ByteVec counting(std::size_t n, std::size_t first = 0) {
    ByteVec b;
    for (std::size_t i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(first + i));
    return b;
}

StructuralFeatures histogram_of(const Layout& l) {
    elf::FileHeader h{};
    // The header refers to the layout's own bytes, so the layout must outlive the call; the other
    // header fields stay zero.
    h.bytes = Bytes(l.file.data(), l.file.size());
    StructuralFeatures v;
    write_executable_byte_histogram(v, l.sections, h);
    return v;
}

// Values 362 + b by byte value; every value not listed must be +0.0.
void expect_histogram(const StructuralFeatures& v, const std::map<std::size_t, float>& nonzero) {
    for (std::size_t b = 0; b < 256; ++b) {
        const auto it = nonzero.find(b);
        EXPECT_VALUE(v, 362 + b, it == nonzero.end() ? 0.0f : it->second);
    }
    // The indices just before and just after the block must still be NaN, which shows that the
    // writer stayed within 362 to 617.
    EXPECT_TRUE(is_nan_value(v, 361));
    EXPECT_TRUE(is_nan_value(v, 618));
}

float from_bits(std::uint32_t b) { return std::bit_cast<float>(b); }

}  // namespace

TEST(ExecutableByteHistogram, NothingSelectedGivesZeros) {
    Layout l;
    l.file = counting(64);
    l.add_entry(code(0, 32, SHF_ALLOC));       // not executable
    // With no section taken N is 0, and the result must be zeros, not the NaN of a division by
    // zero.
    l.add_entry(code(0, 0));                   // executable but empty
    expect_histogram(histogram_of(l), {});
    expect_histogram(histogram_of(Layout{}), {});
}

TEST(ExecutableByteHistogram, OneSectionOfDistinctBytes) {
    Layout l;
    l.add(counting(32));
    std::map<std::size_t, float> expected;
    for (std::size_t b = 0; b < 32; ++b) expected[b] = 0.03125f;
    expect_histogram(histogram_of(l), expected);
}

TEST(ExecutableByteHistogram, FiveSectionsBitForBit) {
    Layout l;
    l.add(counting(32)).add(ByteVec(16, 0x07)).add(ByteVec(4, 0x09)).add(ByteVec(4, 0x0A)).add(ByteVec(4, 0x0B));
    std::map<std::size_t, float> expected;
    for (std::size_t b = 0; b < 32; ++b) expected[b] = from_bits(0x3BCCCCCDu);  // single(1/160)
    // These four values occur once in the first section, giving 1/(32 × 5) = 1/160, and fill one
    // later section each, giving for example 16/(16 × 5) = 0.2.
    for (std::size_t b : {7u, 9u, 10u, 11u}) expected[b] = from_bits(0x3E533333u);  // 0.2 + 1/160
    expect_histogram(histogram_of(l), expected);
}

TEST(ExecutableByteHistogram, AtMost65536BytesCountedButFullSizeDivides) {
    ByteVec bytes(70000, 0x02);
    // The last 4464 bytes are 0x02 and lie past the counting limit. 0x02 is therefore expected at
    // 0, while the divisor remains the full 70000.
    std::fill_n(bytes.begin(), 65536, std::uint8_t{0x01});
    Layout l;
    l.add(bytes);
    expect_histogram(histogram_of(l), {{0x01, 65536.0f / 70000.0f}});
}

TEST(ExecutableByteHistogram, SectionsOutsideTheFileStillCountInN) {
    {
        SCOPED_TRACE("offset beyond the end of the file");
        Layout l;
        l.add(counting(10));
        l.add_entry(code(1000, 50));
        std::map<std::size_t, float> expected;
        // The section at 1000 supplies no bytes but raises N to 2, so each byte of the first
        // section gives 1/(10 × 2).
        for (std::size_t b = 0; b < 10; ++b) expected[b] = 1.0f / 20.0f;
        expect_histogram(histogram_of(l), expected);
    }
    {
        SCOPED_TRACE("cut by the end of the file");
        Layout l;
        l.add(ByteVec(10, 0x00));
        l.file.insert(l.file.end(), 5, 0x77);
        // Only 5 of the declared 100 bytes exist; the divisor still uses 100, hence 5/(100 × 2).
        l.add_entry(code(l.file.size() - 5, 100));
        expect_histogram(histogram_of(l), {{0x00, 0.5f}, {0x77, from_bits(0x3CCCCCCDu)}});  // 10/20, 5/200
    }
}

TEST(ExecutableByteHistogram, OnlyTheFirst64ExecutableSections) {
    Layout l;
    l.add_entry(code(0, 0));  // empty: neither taken nor counted in N
    // Each section holds one byte with its own value, so the result shows which sections were
    // taken: values 0 to 63 get 1/64, while 64 and 65 stay at zero and do not enlarge N.
    for (std::size_t i = 0; i < 66; ++i) l.add(counting(1, i));
    std::map<std::size_t, float> expected;
    for (std::size_t b = 0; b < 64; ++b) expected[b] = 0.015625f;
    expect_histogram(histogram_of(l), expected);
}

TEST(ExecutableByteHistogram, DivisorBeyond64BitsIsTwoToThe64) {
    Layout l;
    l.file = ByteVec(8, 0xAA);
    l.file.resize(16, 0xBB);
    l.add_entry(code(0, std::uint64_t{1} << 63));  // 2^63 × 2 does not fit: 2^64
    l.add_entry(code(8, 8));                       // 8 / 16
    // The first section covers the whole 16-byte file, so 0xAA and 0xBB each get 8/2^64 = 2^-61
    // from it. A product wrapped to 64 bits would be 0 and spoil the division.
    const float eight_over_2_64 = std::ldexp(1.0f, -61);
    expect_histogram(histogram_of(l), {{0xAA, eight_over_2_64}, {0xBB, eight_over_2_64 + 0.5f}});
}

TEST(ExecutableByteHistogram, OnlyTheExecuteFlagSelects) {
    // SHT_NOBITS, undefined flag bits and the 32-bit word's other bits do not matter.
    Layout l;
    l.file = ByteVec(8, 0x33);
    l.add_entry(code(0, 4, SHF_EXECINSTR | 0x1000, 8));
    l.add_entry(code(4, 4, 0xFFFFFFFBu));  // every bit but SHF_EXECINSTR
    expect_histogram(histogram_of(l), {{0x33, 1.0f}});
}
