/*
 * Checks the storage rules of the feature vector and the values written at indexes 0 to 30 from a
 * parsed ELF header. The header tests build ELF bytes, often with fields altered through
 * override_header, parse them and hand the result to write_header_values; the OS ABI and
 * truncated-u16 tests call their own function directly. A new vector holds NaN in every slot, so a
 * slot that is still NaN has not been written.
 */
#include <cstdint>
#include <map>

#include <gtest/gtest.h>

#include "elf/machine.h"
#include "structural/header_values.h"
#include "structural/structural_features.h"
#include "structural_test_support.h"
#include "support/failure.h"

using namespace quorelfxp;
using namespace quorelfxp::structural;
using namespace quorelfxp::testing;

TEST(StructuralFeatures, StartNotAvailableAndCheckEveryIndex) {
    StructuralFeatures v;
    ASSERT_EQ(v.values().size(), 619u);
    // An unset slot holds the quiet NaN 0x7FC00000. Bits are compared because NaN is unequal to
    // itself, so a float comparison could not pass.
    for (std::size_t i = 0; i < 619; ++i) ASSERT_EQ(bits_at(v, i), 0x7FC00000u) << i;

    // As a float, -0.0f equals 0.0f, so only the bits 0x80000000 show that set keeps the sign. 618
    // is also the last valid index.
    v.set(618, -0.0f);
    EXPECT_EQ(bits_at(v, 618), 0x80000000u);
    EXPECT_EQ(bits(v.values()[618]), 0x80000000u);
    v.set(0, 1.0f);
    EXPECT_VALUE(v, 0, 1.0f);

    // 619 is the first index past the end; SIZE_MAX would wrap to 0 in a check written as index +
    // 1 <= N.
    for (std::size_t bad : {std::size_t{619}, std::size_t{620}, SIZE_MAX}) {
        try {
            v.set(bad, 1.0f);
            ADD_FAILURE() << "set accepted index " << bad;
        } catch (const InternalFailure& f) {
            EXPECT_EQ(std::string_view(f.message()), "assertion failed: index < N");
        }
        EXPECT_THROW((void)v.get(bad), InternalFailure);
    }
}

namespace {

elf::FileHeader header_of(Flavour f, std::uint16_t machine) { return parse_or_fail(ElfBuilder(f, machine).build()); }

StructuralFeatures header_values(const elf::FileHeader& h) {
    StructuralFeatures v;
    write_header_values(v, h);
    return v;
}

}  // namespace

TEST(HeaderValues, WordSizeAndByteOrderComeFromTheParser) {
    struct Case {
        Flavour flavour;
        std::uint16_t machine;
        float index0, index1;
    };
    // Index 0 is 1.0 for a 32-bit file and index 1 is 1.0 for a big-endian one. The two mixed rows
    // would show a swap of the slots.
    const Case cases[] = {
        {ELF64_LE, elf::EM_AARCH64, 0.0f, 0.0f},
        {ELF64_BE, elf::EM_X86_64, 0.0f, 1.0f},
        {ELF32_LE, elf::EM_ARM, 1.0f, 0.0f},
        {ELF32_BE, elf::EM_386, 1.0f, 1.0f},
    };
    for (const Case& c : cases) {
        const auto v = header_values(header_of(c.flavour, c.machine));
        EXPECT_VALUE(v, 0, c.index0);
        EXPECT_VALUE(v, 1, c.index1);
    }
    // EI_CLASS and EI_DATA say otherwise; the machine and e_type decide.
    const ByteVec odd = ElfBuilder(ELF64_LE, elf::EM_X86_64).override_header([](HeaderFields& h) {
        h.ei_class = 1;
        h.ei_data = 2;
    }).build();
    const auto v = header_values(parse_or_fail(odd));
    EXPECT_VALUE(v, 0, 0.0f);
    EXPECT_VALUE(v, 1, 0.0f);
}

TEST(HeaderValues, AArch64ExecutableHeader) {
    const ByteVec file = minimal_executable(ELF64_LE, elf::EM_AARCH64);
    const auto v = header_values(parse_or_fail(file));
    // The one-hot slots set are 2 (EI_OSABI 0), 18 (16 + e_type 2) and 23 (AArch64). From 25 on
    // come e_ehsize, e_phentsize, e_phnum, e_shentsize, e_shnum and e_shstrndx.
    const std::map<std::size_t, float> expected = {
        {0, 0.0f}, {1, 0.0f}, {2, 1.0f}, {15, 0.0f}, {16, 0.0f}, {17, 0.0f}, {18, 1.0f}, {19, 0.0f},
        {20, 0.0f}, {21, 0.0f}, {22, 0.0f}, {23, 1.0f}, {24, 0.0f}, {25, 64.0f}, {26, 56.0f},
        {27, 2.0f}, {28, 64.0f}, {29, 5.0f}, {30, 4.0f},
    };
    for (std::size_t i = 0; i <= 30; ++i) {
        // Indexes 3 to 14 are left out of the map and must be 0.0, not NaN: a one-hot block writes
        // its zeros too.
        const float want = expected.count(i) ? expected.at(i) : 0.0f;
        EXPECT_VALUE(v, i, want);
    }
}

TEST(HeaderValues, OsAbiOneHotSlots) {
    // Slot (index 2-14) of every EI_OSABI byte; bytes named here without a
    // slot leave all thirteen at 0.0.
    std::map<int, int> slot = {{0, 2}, {1, 3}, {2, 4}, {3, 5}, {6, 6}, {8, 7}, {9, 8},
                               {12, 9}, {15, 10}, {65, 11}, {97, 12}, {255, 13}};
    const int without_slot[] = {4, 7, 10, 11, 13, 14, 16, 17, 18, 64, 66};
    elf::FileHeader h = header_of(ELF64_LE, elf::EM_X86_64);
    for (int byte = 0; byte < 256; ++byte) {
        // Three outcomes are possible: byte 255 has its own slot 13, byte 5 is in neither list and
        // falls to slot 14, and byte 4 is in without_slot, so want becomes -1 and matches no
        // index.
        int want = 14;  // every byte without a name of its own
        if (slot.count(byte)) want = slot[byte];
        for (int b : without_slot) {
            if (b == byte) want = -1;
        }
        h.ident.os_abi = elf::os_abi_from_byte(static_cast<std::uint8_t>(byte));
        // A new vector for each byte lets the NaN check on 1 and 15 prove that the encoder writes
        // nothing beside its own range.
        StructuralFeatures v;
        encode_osabi_one_hot(h, v);
        for (int i = 2; i <= 14; ++i) {
            EXPECT_VALUE(v, static_cast<std::size_t>(i), i == want ? 1.0f : 0.0f) << "EI_OSABI " << byte;
        }
        EXPECT_TRUE(is_nan_value(v, 1) && is_nan_value(v, 15));
    }
}

TEST(HeaderValues, PaddingFileTypeAndMachineOneHots) {
    // -1 leaves the padding untouched and expects 0.0; after that, each of the seven padding bytes
    // must be enough by itself to give 1.0.
    for (int pos = -1; pos < 7; ++pos) {
        const ByteVec file = ElfBuilder(ELF32_LE, elf::EM_386).override_header([pos](HeaderFields& h) {
            if (pos >= 0) h.ei_pad[pos] = 0x80;
        }).build();
        EXPECT_VALUE(header_values(parse_or_fail(file)), 15, pos >= 0 ? 1.0f : 0.0f) << pos;
    }
    for (std::uint16_t type = 1; type <= 4; ++type) {
        const ByteVec file = ElfBuilder(ELF64_BE, elf::EM_AARCH64).override_header([type](HeaderFields& h) {
            h.e_type = type;
        }).build();
        const auto v = header_values(parse_or_fail(file));
        // e_type 1 to 4 land on 17 to 20, so type 3 sets 19; index 16 stays 0.0 for all four.
        for (std::size_t i = 16; i <= 20; ++i) EXPECT_VALUE(v, i, i == 16u + type ? 1.0f : 0.0f);
    }
    struct Machine {
        std::uint16_t number;
        Flavour flavour;
        int slot;
    };
    // A slot of -1 equals no index from 21 to 24, so both PowerPC machines expect four zeros.
    const Machine machines[] = {
        {elf::EM_386, ELF32_LE, 21}, {elf::EM_X86_64, ELF64_LE, 22}, {elf::EM_AARCH64, ELF64_LE, 23},
        {elf::EM_ARM, ELF32_BE, 24}, {20 /* EM_PPC */, ELF32_BE, -1}, {21 /* EM_PPC64 */, ELF64_BE, -1},
    };
    for (const Machine& m : machines) {
        const auto v = header_values(header_of(m.flavour, m.number));
        for (int i = 21; i <= 24; ++i) {
            EXPECT_VALUE(v, static_cast<std::size_t>(i), i == m.slot ? 1.0f : 0.0f) << m.number;
        }
    }
}

TEST(HeaderValues, SizesAndCountsAsWrittenInTheHeader) {
    const ByteVec file = ElfBuilder(ELF64_BE, elf::EM_X86_64).override_header([](HeaderFields& h) {
        h.e_ehsize = 0xffff;
        h.e_phoff = 0;
        h.e_phentsize = 7;
        h.e_phnum = 65535;
        h.e_shentsize = 0x1234;
        h.e_shnum = 1;
        h.e_shstrndx = 0xfffe;
    }).build();
    const auto v = header_values(parse_or_fail(file));
    // The fields are reported as written, even where they contradict the file. A float holds every
    // u16 exactly, so 0x1234 must come out as 4660 with no rounding.
    EXPECT_VALUE(v, 25, 65535.0f);
    EXPECT_VALUE(v, 26, 7.0f);
    EXPECT_VALUE(v, 27, 65535.0f);
    EXPECT_VALUE(v, 28, 4660.0f);
    EXPECT_VALUE(v, 29, 1.0f);
    EXPECT_VALUE(v, 30, 65534.0f);
}

TEST(HeaderValues, CountsCutShortAreRebuiltFromTheByteLeft) {
    for (Flavour f : {ELF64_LE, ELF64_BE}) {
        ByteVec file = ElfBuilder(f, elf::EM_AARCH64).build();
        // In ELF64 e_phnum occupies bytes 56 and 57, so a file of 57 bytes keeps its first byte
        // and nothing of the three fields after it.
        file.resize(57);
        file[56] = 0x05;  // the only byte of e_phnum
        const elf::FileHeader h = parse_or_fail(file);
        EXPECT_TRUE(h.program_header_table.empty());
        EXPECT_TRUE(h.section_header_table.empty());
        const auto v = header_values(h);
        // The missing byte counts as zero: the kept 0x05 is the low byte in little-endian (5) and
        // the high byte in big-endian (0x0500 = 1280).
        EXPECT_VALUE(v, 27, f.big_endian ? 1280.0f : 5.0f);
        for (std::size_t i = 28; i <= 30; ++i) EXPECT_VALUE(v, i, 0.0f);
    }
    // Ending exactly before e_shentsize: e_phnum is whole.
    ByteVec file = ElfBuilder(ELF32_BE, elf::EM_ARM).override_header([](HeaderFields& h) { h.e_phnum = 3; }).build();
    // In ELF32 e_phnum fills bytes 44 and 45, and e_shentsize starts at 46.
    file.resize(46);
    const auto v = header_values(parse_or_fail(file));
    EXPECT_VALUE(v, 27, 3.0f);
    for (std::size_t i = 28; i <= 30; ++i) EXPECT_VALUE(v, i, 0.0f);
}

TEST(HeaderValues, ReconstructTruncatedU16) {
    using elf::ByteOrder;
    EXPECT_EQ(reconstruct_truncated_u16(elf::PartialU16::of(0xbeef), ByteOrder::Big), 0xbeef);
    EXPECT_EQ(reconstruct_truncated_u16(elf::PartialU16{false, 0, 0, 0}, ByteOrder::Little), 0);
    EXPECT_EQ(reconstruct_truncated_u16(elf::PartialU16{false, 0, 1, 0xff}, ByteOrder::Little), 0xff);
    EXPECT_EQ(reconstruct_truncated_u16(elf::PartialU16{false, 0, 1, 0xff}, ByteOrder::Big), 0xff00);
    // An incomplete value can have kept one byte at most, so a length of 2 contradicts itself and
    // must raise InternalFailure instead of giving a number.
    try {
        (void)reconstruct_truncated_u16(elf::PartialU16{false, 0, 2, 1}, ByteOrder::Little);
        ADD_FAILURE() << "two kept bytes were accepted";
    } catch (const InternalFailure& f) {
        EXPECT_EQ(std::string_view(f.message()),
                  "Function is meant to reconstruct a truncated 2-bytes u16 value (got length 2)");
    }
}
