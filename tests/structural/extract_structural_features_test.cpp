/*
 * Checks the complete structural vector: which indices hold numbers, which stay NaN, and that
 * damaged input still yields values. Files are built or altered in memory, parsed, and turned into
 * a vector by structural_features_of. expected_nan states the rule for missing values from the
 * layout constants and the number of segments read, and most tests compare whole vectors with it.
 * Others check the differences between declared and read table entries, the running test program
 * itself, and a long series of randomly altered headers.
 */
#include <cstdint>
#include <random>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "elf/machine.h"
#include "elf/table_entries.h"
#include "structural/structural_features.h"
#include "structural/structural_layout.h"
#include "structural_test_support.h"

using namespace quorelfxp;
using namespace quorelfxp::structural;
using namespace quorelfxp::testing;

namespace {

constexpr Flavour ALL_FLAVOURS[] = {ELF64_LE, ELF64_BE, ELF32_LE, ELF32_BE};

std::uint16_t machine_of(Flavour f) { return f.is64 ? elf::EM_X86_64 : elf::EM_ARM; }

StructuralFeatures features_of(const ByteVec& file) { return structural_features_of(parse_or_fail(file)); }

// Only the segment blocks may leave values NaN: the per-segment values of
// positions beyond the segments read, and the statistics when none was read.
// Every other block writes all of its values on every call.
bool expected_nan(std::size_t i, std::size_t segments) {
    if (SEGMENT_TYPE_ONE_HOT.contains(i)) {
        // The one-hot values lie segment after segment, so dividing the distance from the block's
        // start by the category count gives the segment position. With one segment read, position
        // 0 holds numbers and position 1 onwards is NaN.
        return (i - SEGMENT_TYPE_ONE_HOT.first) / elf::SEGMENT_TYPE_CATEGORY_COUNT >= segments;
    }
    if (SEGMENT_FLAGS.contains(i)) return i - SEGMENT_FLAGS.first >= segments;
    if (SEGMENT_ALIGN_BELOW_2.contains(i)) return i - SEGMENT_ALIGN_BELOW_2.first >= segments;
    // The statistics describe all segments together, so a single segment is enough to fill them.
    if (SEGMENT_STATISTICS.contains(i)) return segments == 0;
    return false;
}

std::string_view block_of(std::size_t i) {
    for (const LayoutBlock& b : STRUCTURAL_LAYOUT) {
        if (b.range.contains(i)) return b.name;
    }
    return "no block";
}

void expect_nan_exactly_where_expected(const StructuralFeatures& v, std::size_t segments) {
    for (std::size_t i = 0; i < StructuralFeatures::size(); ++i) {
        if (expected_nan(i, segments)) {
            // The exact bit pattern is required, so a NaN with other bits, for instance one left
            // by a calculation, does not pass as the marker for a missing value.
            EXPECT_EQ(bits_at(v, i), NOT_AVAILABLE_BITS) << "index " << i << " (" << block_of(i) << ") should be NaN";
        } else {
            // Only NaN differs from itself, so this accepts any number, infinities included.
            EXPECT_FALSE(v.get(i) != v.get(i)) << "index " << i << " (" << block_of(i) << ") should hold a number";
        }
    }
}

ProgramHeader segment(std::uint64_t offset, std::uint64_t size) {
    ProgramHeader p;
    p.p_offset = offset;
    p.p_filesz = p.p_memsz = size;
    return p;
}

}  // namespace

TEST(StructuralVector, NotAvailableExactlyWhereNoBlockWrites) {
    for (Flavour f : ALL_FLAVOURS) {
        SCOPED_TRACE(::testing::Message() << "64-bit " << f.is64 << " big " << f.big_endian);
        {
            SCOPED_TRACE("two segments and five sections");
            const auto v = features_of(minimal_executable(f, machine_of(f)));
            expect_nan_exactly_where_expected(v, 2);
            EXPECT_VALUE(v, 321, 0.0f);
            EXPECT_VALUE(v, 322, 0.0f);
        }
        {
            SCOPED_TRACE("no segments and no sections");
            // With no segments, the statistics are expected to be NaN along with the per-segment
            // values.
            expect_nan_exactly_where_expected(features_of(ElfBuilder(f, machine_of(f)).build()), 0);
        }
        {
            SCOPED_TRACE("one segment");
            ElfBuilder b(f, machine_of(f));
            b.add_segment(segment(0, 0x100));
            const auto v = features_of(b.build());
            expect_nan_exactly_where_expected(v, 1);
            // The same edges by number, so that a shifted block shows here too.
            for (std::size_t i : {43u, 239u, 255u, 271u, 282u, 283u}) EXPECT_FALSE(is_nan_value(v, i)) << i;
            for (std::size_t i : {44u, 238u, 240u, 254u, 256u, 270u}) EXPECT_TRUE(is_nan_value(v, i)) << i;
        }
        {
            SCOPED_TRACE("twenty segments");
            ElfBuilder b(f, machine_of(f));
            for (int i = 0; i < 20; ++i) b.add_segment(segment(0, 0x10));
            expect_nan_exactly_where_expected(features_of(b.build()), 20);
        }
    }
}

TEST(StructuralVector, EntryCountDifferences) {
    struct Case {
        const char* what;
        ByteVec file;
        float program, section;
    };
    // Index 321 is the declared number of program headers minus the number read, and index 322 is
    // the same for sections. The result is negative when more entries are read than were declared.
    std::vector<Case> cases;

    // e_phnum 8 with e_phentsize 64: 512 table bytes, read every 56 bytes.
    {
        ElfBuilder b(ELF64_LE);
        for (int i = 0; i < 8; ++i) b.add_segment(segment(0, 0x10));
        // The builder's eight entries take 8 × 56 = 448 bytes, and the 64 tail bytes fill the
        // table up to 512. Reads start at 0, 56 and so on up to 448, which makes nine; at 504 only
        // 8 bytes remain. The difference is 8 - 9 = -1.
        b.append_tail(ByteVec(64, 0)).override_header([](HeaderFields& h) { h.e_phentsize = 64; });
        cases.push_back({"entry size above the record", b.build(), -1.0f, 0.0f});
    }
    // e_phnum 9, but the file ends after 5 whole entries.
    {
        ElfBuilder b(ELF32_BE, elf::EM_ARM);
        for (int i = 0; i < 9; ++i) b.add_segment(segment(0, 0x10));
        ByteVec file = b.build();
        // Keeps the 52-byte header, five entries of 32 bytes and 7 bytes of the sixth. The partial
        // entry is not read, so the difference is 9 - 5 = 4.
        file.resize(52 + 5 * 32 + 7);
        cases.push_back({"table cut by the end of the file", file, 4.0f, 0.0f});
    }
    // e_shnum 5 with e_shentsize 40 in a 64-bit file: 200 bytes give 3 reads
    // (0, 64, 128), then 8 bytes are fewer than 40.
    {
        ElfBuilder b(ELF64_BE, elf::EM_AARCH64);
        for (const char* name : {".a", ".b", ".c"}) {
            Section s;
            s.name = name;
            b.add_section(s);
        }
        // Five declared entries and three reads give a difference of 2.
        b.override_header([](HeaderFields& h) { h.e_shentsize = 40; });
        cases.push_back({"entry size below the record", b.build(), 0.0f, 2.0f});
    }
    // The buffer ends inside e_phnum: nothing declared, nothing read.
    {
        ByteVec file = ElfBuilder(ELF64_LE).build();
        file.resize(57);
        // In a 64-bit header e_phnum takes bytes 56 and 57, and only the first of them is left.
        // The 9 would show up as a count if half a field were accepted.
        file[56] = 9;
        cases.push_back({"cut inside e_phnum", file, 0.0f, 0.0f});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto v = features_of(c.file);
        EXPECT_VALUE(v, 321, c.program);
        EXPECT_VALUE(v, 322, c.section);
    }
}

TEST(StructuralVector, RealExecutableOfThisMachine) {
    // On Linux this path is the running test program, a file made by a real linker instead of the
    // builder.
    const ByteVec self = read_file("/proc/self/exe");
    ASSERT_FALSE(self.empty());
    const elf::FileHeader h = parse_or_fail(self);
    const auto v = structural_features_of(h);
    EXPECT_VALUE(v, 321, 0.0f);
    EXPECT_VALUE(v, 322, 0.0f);
    EXPECT_VALUE(v, 0, 0.0f);
    EXPECT_VALUE(v, 27, static_cast<float>(h.e_phnum.value));
    // The number of segments comes from the table reader itself, so the check fits whatever
    // program headers this build has.
    expect_nan_exactly_where_expected(v, elf::read_program_header_entries(h).size());
}

// Any header the parser accepts yields a vector: damaged tables, huge counts
// and entry sizes, offsets near 2^64 and truncations only change values.
TEST(StructuralVector, EveryAcceptedHeaderYieldsValues) {
    // The fixed seed, together with plain remainders in place of library distributions, makes each
    // run try the same headers.
    std::mt19937_64 random(20240611);
    const std::uint64_t offsets[] = {0, 1, 52, 63, 64, 0x200, 0xffffffff, 0xfffffffffffffff0u, UINT64_MAX};
    const std::uint16_t sizes[] = {0, 1, 32, 40, 55, 56, 64, 0x100, 0xffff};
    std::size_t accepted = 0;
    for (Flavour f : ALL_FLAVOURS) {
        const ByteVec base = minimal_executable(f, machine_of(f));
        for (int round = 0; round < 400; ++round) {
            auto pick_offset = [&] { return offsets[random() % std::size(offsets)]; };
            auto pick_size = [&] { return sizes[random() % std::size(sizes)]; };
            ElfBuilder b(f, machine_of(f));
            const std::uint64_t phoff = pick_offset(), shoff = pick_offset();
            const std::uint16_t phentsize = pick_size(), phnum = pick_size(), shentsize = pick_size(),
                                shnum = pick_size(), shstrndx = pick_size();
            ByteVec file = base;
            const bool big = f.big_endian;
            // w is the width of an offset field and o the position of e_phoff, which e_shoff
            // follows directly.
            const std::size_t w = f.is64 ? 8 : 4, o = f.is64 ? 32 : 28;
            auto put_word = [&](std::size_t at, std::uint64_t v) {
                if (f.is64) put_u64(file, at, v, big);
                else put_u32(file, at, static_cast<std::uint32_t>(v), big);
            };
            if (random() % 2) put_word(o, phoff);
            if (random() % 2) put_word(o + w, shoff);
            // Skips both offsets, the 4 bytes of e_flags and the 2 of e_ehsize: 32 + 16 + 6 = 54
            // in 64-bit files and 28 + 8 + 6 = 42 in 32-bit ones.
            const std::size_t s = o + 2 * w + 6;  // e_phentsize
            if (random() % 2) put_u16(file, s, phentsize, big);
            if (random() % 2) put_u16(file, s + 2, phnum, big);
            if (random() % 2) put_u16(file, s + 4, shentsize, big);
            if (random() % 2) put_u16(file, s + 6, shnum, big);
            if (random() % 2) put_u16(file, s + 8, shstrndx, big);
            // About a third of the files are cut to a random length, from empty up to full size.
            // This comes after the field writes, which need the whole header to be present.
            if (random() % 3 == 0) file.resize(random() % (file.size() + 1));
            auto parsed = elf::parse_file_header(Bytes(file.data(), file.size()));
            if (!parsed.is_ok()) continue;
            ++accepted;
            const auto v = structural_features_of(parsed.value());
            // Damage can leave any number of segments readable, and the segment blocks may then
            // rightly hold NaN, so only indices 0 to 30 are required to be numbers.
            for (std::size_t i = 0; i <= 30; ++i) ASSERT_FALSE(is_nan_value(v, i)) << i;
        }
    }
    // Out of 1600 attempts more than 200 must parse; otherwise the loop could pass while checking
    // almost nothing.
    EXPECT_GT(accepted, 200u);
}
