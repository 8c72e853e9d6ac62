/*
 * Builds small ELF files, changes chosen header fields or offsets, and checks the structural
 * values that tell whether a file agrees with itself. In most tests ElfBuilder makes the bytes,
 * parse_or_fail reads them, structural_features_of fills the vector, and single indices are
 * compared with expected numbers. The trailing-data test instead calls the writing function
 * directly, to reach an end position that is out of range. The gap tests lay out their tables by
 * hand, because they need offsets placed at exact distances from the program-header table.
 */
#include <cstdint>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "elf/machine.h"
#include "structural/consistency_values.h"
#include "structural/structural_features.h"
#include "structural_test_support.h"
#include "support/failure.h"

using namespace quorelfxp::elf;
using namespace quorelfxp::structural;
using namespace quorelfxp::testing;

namespace {

StructuralFeatures features_of(const ByteVec& file) { return structural_features_of(parse_or_fail(file)); }

// The machine follows the word size of the flavour, so an unchanged file has no conflict between
// the two. The EI_CLASS cases depend on this: they alter the class byte and leave the machine
// alone.
std::uint16_t machine_of(Flavour f) { return f.is64 ? EM_X86_64 : EM_386; }

constexpr std::size_t CONSISTENCY_INDICES[] = {323, 324, 325, 326, 327, 328, 329, 330, 331, 334, 618};

class ConsistencyInEveryFlavour : public ::testing::TestWithParam<Flavour> {};

TEST_P(ConsistencyInEveryFlavour, WellFormedExecutableAgreesWithItself) {
    const StructuralFeatures f = features_of(minimal_executable(GetParam(), machine_of(GetParam())));
    for (std::size_t i : CONSISTENCY_INDICES) {
        // Index 326 runs the other way from the rest: 1 is its value for a consistent file, and
        // the non-zero pad byte case below expects 0. Comparing bits also rejects -0.0, which
        // would equal 0.0 as a float.
        EXPECT_EQ(bits(f.get(i)), bits(i == 326 ? 1.0f : 0.0f)) << i;
    }
}

TEST_P(ConsistencyInEveryFlavour, BytesAfterTheStructuresAreCounted) {
    ElfBuilder b(GetParam(), machine_of(GetParam()));
    Section text;
    text.name = ".text";
    text.data = ByteVec(40, 0x90);
    // The tail belongs to no section or segment, so index 334 must report trailing data and index
    // 618 must give its exact length, 100 bytes, without the 40 bytes of .text.
    b.add_section(text).append_tail(ByteVec(100, 0xAA));
    const StructuralFeatures f = features_of(b.build());
    EXPECT_EQ(f.get(334), 1.0f);
    EXPECT_EQ(bits(f.get(618)), bits(100.0f));
}

INSTANTIATE_TEST_SUITE_P(Flavours, ConsistencyInEveryFlavour, ::testing::Values(ELF64_LE, ELF64_BE, ELF32_LE, ELF32_BE));

// The end of the structures is handed in; one past the file would wrap the
// count of trailing bytes, so it is refused rather than written.
TEST(ConsistencyValues, TrailingDataSizeRefusesAnEndPastTheFile) {
    const FileHeader h = parse_or_fail(minimal_executable(ELF64_LE, EM_X86_64));
    const std::uint64_t length = h.bytes.size();
    StructuralFeatures f;
    write_trailing_data_size(f, h, length);
    // An end equal to the file length is the last one accepted and leaves zero trailing bytes.
    EXPECT_VALUE(f, 618, 0.0f);
    try {
        write_trailing_data_size(f, h, length + 1);
        ADD_FAILURE() << "an end past the file was accepted";
    } catch (const quorelfxp::InternalFailure& e) {
        EXPECT_EQ(std::string_view(e.message()), "assertion failed: structures_end <= bytes.len()");
    }
    // The refused call must leave the earlier value in place, so the check has to come before the
    // write.
    EXPECT_VALUE(f, 618, 0.0f);
}

TEST(ConsistencyValues, HeaderFieldsAgainstTheWayTheHeaderWasRead) {
    struct Case {
        const char* what;
        Flavour flavour;
        std::function<void(HeaderFields&)> change;
        std::size_t index;
        float expected;
    };
    // 52 and 64 are the ELF header sizes for 32-bit and 64-bit files, so each is right in one
    // width and wrong in the other. The two e_shoff rows fix the comparison as strict: with the
    // program headers at 64, an e_shoff of 63 gives 1 and 64 gives 0.
    const Case cases[] = {
        {"EI_CLASS 1 in a 64-bit machine", ELF64_LE, [](HeaderFields& h) { h.ei_class = 1; }, 323, 1},
        {"EI_CLASS 2 in a 32-bit machine", ELF32_LE, [](HeaderFields& h) { h.ei_class = 2; }, 323, 1},
        {"EI_CLASS 0", ELF64_LE, [](HeaderFields& h) { h.ei_class = 0; }, 323, 1},
        {"EI_CLASS 3", ELF32_BE, [](HeaderFields& h) { h.ei_class = 3; }, 323, 1},
        {"EI_DATA 2 in a little-endian file", ELF64_LE, [](HeaderFields& h) { h.ei_data = 2; }, 324, 1},
        {"EI_DATA 1 in a big-endian file", ELF32_BE, [](HeaderFields& h) { h.ei_data = 1; }, 324, 1},
        {"EI_DATA 0", ELF64_BE, [](HeaderFields& h) { h.ei_data = 0; }, 324, 1},
        {"EI_VERSION 0", ELF64_LE, [](HeaderFields& h) { h.ei_version = 0; }, 325, 1},
        {"EI_VERSION 2", ELF32_LE, [](HeaderFields& h) { h.ei_version = 2; }, 325, 1},
        {"one non-zero pad byte", ELF64_LE, [](HeaderFields& h) { h.ei_pad[6] = 1; }, 326, 0},
        {"e_version 0", ELF64_LE, [](HeaderFields& h) { h.e_version = 0; }, 327, 1},
        {"e_version 2", ELF32_BE, [](HeaderFields& h) { h.e_version = 2; }, 327, 1},
        {"e_phoff 52 in a 64-bit file", ELF64_LE, [](HeaderFields& h) { h.e_phoff = 52; }, 328, 1},
        {"e_phoff 64 in a 32-bit file", ELF32_LE, [](HeaderFields& h) { h.e_phoff = 64; }, 328, 1},
        {"e_shoff before e_phoff", ELF64_LE, [](HeaderFields& h) { h.e_shoff = 63; }, 329, 1},
        {"e_shoff equal to e_phoff", ELF64_LE, [](HeaderFields& h) { h.e_shoff = 64; }, 329, 0},
        {"e_ehsize 52 in a 64-bit file", ELF64_LE, [](HeaderFields& h) { h.e_ehsize = 52; }, 331, 1},
        {"e_ehsize 64 in a 32-bit file", ELF32_BE, [](HeaderFields& h) { h.e_ehsize = 64; }, 331, 1},
        {"e_ehsize 0xFFFF", ELF64_BE, [](HeaderFields& h) { h.e_ehsize = 0xFFFF; }, 331, 1},
    };
    // The cases share one layout, a segment from offset 0 and a 16-byte .text, and differ in
    // flavour and in the one field changed. Only the index named by the case is checked, since a
    // single change may well move other values too.
    for (const Case& c : cases) {
        ElfBuilder b(c.flavour, machine_of(c.flavour));
        ProgramHeader load;
        load.p_offset = 0;
        load.p_filesz = 0x100;
        Section text;
        text.name = ".text";
        text.data = ByteVec(16, 0);
        b.add_segment(load).add_section(text).override_header(c.change);
        const StructuralFeatures f = features_of(b.build());
        EXPECT_EQ(bits(f.get(c.index)), bits(c.expected)) << c.what;
    }
}

TEST(ConsistencyValues, NoSectionTableMeansSectionOffsetBeforeProgramHeaders) {
    ElfBuilder b(ELF64_LE, EM_X86_64);
    ProgramHeader load;
    // 0x78 is 120, that is 64 bytes of ELF header plus one 56-byte program header, so the segment
    // ends where those structures end and index 334 must stay 0.
    load.p_filesz = 0x78;
    b.add_segment(load);
    const StructuralFeatures f = features_of(b.build());
    EXPECT_EQ(f.get(322), 0.0f);
    EXPECT_EQ(f.get(329), 1.0f);
    EXPECT_EQ(f.get(334), 0.0f);
}

// A file with its program-header table at `phoff` and one segment and one
// section whose offsets are given, the rest of the layout fixed.
ByteVec gap_file(Flavour flavour, std::uint64_t phoff, std::uint64_t segment_offset, std::uint64_t section_offset) {
    const std::size_t phentsize = flavour.is64 ? 56 : 32;
    const std::size_t shentsize = flavour.is64 ? 64 : 40;
    const std::uint64_t shoff = 0x100;
    ElfBuilder b(flavour, machine_of(flavour));
    // The zero bytes make room for tables that the builder was not asked to add. The section table
    // at 0x100 fits with an entry to spare, and a program header at 0x70, the highest position
    // used below, ends at 0xA8 in a 64-bit file, before the section table begins.
    b.append_tail(ByteVec(0x100 + 2 * shentsize, 0));
    b.override_header([&](HeaderFields& h) {
        h.e_phoff = phoff;
        h.e_phnum = 1;
        h.e_phentsize = static_cast<std::uint16_t>(phentsize);
        h.e_shoff = shoff;
        h.e_shnum = 1;
        h.e_shentsize = static_cast<std::uint16_t>(shentsize);
    });
    ByteVec file = b.build();
    const bool big = flavour.big_endian;
    const auto p = static_cast<std::size_t>(phoff);
    if (flavour.is64) {
        // Type 1 is PT_LOAD. In the 64-bit records the file offset sits 8 bytes into a program
        // header and 24 bytes into a section header.
        put_u32(file, p, 1, big);
        put_u64(file, p + 8, segment_offset, big);
        put_u64(file, shoff + 24, section_offset, big);
    } else {
        // The 32-bit records hold p_offset at 4 and sh_offset at 16. The casts keep only the low
        // 32 bits, so an offset such as UINT64_MAX is meaningful only with a 64-bit flavour.
        put_u32(file, p, 1, big);
        put_u32(file, p + 4, static_cast<std::uint32_t>(segment_offset), big);
        put_u32(file, shoff + 16, static_cast<std::uint32_t>(section_offset), big);
    }
    return file;
}

TEST(ConsistencyValues, OffsetsInTheGapBeforeTheProgramHeaders) {
    struct Case {
        Flavour flavour;
        std::uint64_t phoff, segment_offset, section_offset;
        float phoff_not_standard, hidden;
    };
    const std::uint64_t far = 0x80;  // outside every gap below
    // The gap runs from the end of the ELF header up to, but not including, e_phoff. For a 32-bit
    // file with e_phoff 64 that is 52 to 63: offsets 52 and 63 count as hidden, 51 and 64 do not.
    // In the last row the segment offset is far outside, and the section at 0x6F must still be
    // found in the gap 64 to 0x6F.
    const Case cases[] = {
        {ELF32_LE, 52, 52, 52, 0, 0},     // no gap: nothing can hide
        {ELF32_LE, 64, 52, far, 1, 1},    // first byte of the gap
        {ELF32_LE, 64, 63, far, 1, 1},    // last byte of the gap
        {ELF32_LE, 64, far, 52, 1, 1},    // a section counts as well
        {ELF32_BE, 64, far, 63, 1, 1},
        {ELF32_LE, 64, 51, 64, 1, 0},     // just before and at e_phoff
        {ELF32_LE, 64, 64, 51, 1, 0},
        {ELF64_LE, 0x70, 64, far, 1, 1},  // the 64-bit gap starts at 64
        {ELF64_BE, 0x70, 63, 0x70, 1, 0},
        {ELF64_LE, 64, 64, 64, 0, 0},
        {ELF64_LE, 0x70, UINT64_MAX, 0x6F, 1, 1},
    };
    for (const Case& c : cases) {
        const StructuralFeatures f = features_of(gap_file(c.flavour, c.phoff, c.segment_offset, c.section_offset));
        const auto label = ::testing::Message() << "phoff " << c.phoff << " segment " << c.segment_offset
                                                << " section " << c.section_offset << " 64-bit " << c.flavour.is64;
        // Both entry-count differences must be 0 first; otherwise a 0 at index 330 could merely
        // mean that the segment or section was never read.
        EXPECT_EQ(f.get(321), 0.0f) << label;  // the one segment was read
        EXPECT_EQ(f.get(322), 0.0f) << label;
        EXPECT_EQ(f.get(328), c.phoff_not_standard) << label;
        EXPECT_EQ(f.get(330), c.hidden) << label;
    }
}

}  // namespace
