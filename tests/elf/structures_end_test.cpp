#include <cstdint>

#include <gtest/gtest.h>

#include "elf/file_header.h"
#include "elf/structures_end.h"
#include "elf_builder.h"

using namespace quorelfxp::elf;
using quorelfxp::Bytes;
using namespace quorelfxp::testing;

namespace {

constexpr Flavour ALL_FLAVOURS[] = {ELF64_LE, ELF64_BE, ELF32_LE, ELF32_BE};

std::uint16_t machine_of(Flavour f) { return f.is64 ? EM_AARCH64 : EM_ARM; }

std::uint64_t end_of(const ByteVec& file) {
    auto r = parse_file_header(Bytes(file.data(), file.size()));
    EXPECT_TRUE(r.is_ok());
    return r.is_ok() ? elf_structures_end(r.value()) : UINT64_MAX;
}

ProgramHeader load(std::uint64_t offset, std::uint64_t filesz) {
    ProgramHeader p;
    p.p_offset = offset;
    p.p_filesz = filesz;
    p.p_memsz = filesz;
    return p;
}

// Pads the file to `length` bytes after its ELF structures.
ByteVec padded(ElfBuilder b, std::size_t length) {
    const std::size_t bare = b.build().size();
    return b.append_tail(ByteVec(length - bare, 0)).build();
}

}  // namespace

TEST(StructuresEnd, SectionTableAtTheEndOfTheBufferGivesItsLength) {
    for (Flavour f : ALL_FLAVOURS) {
        const ByteVec file = minimal_executable(f, machine_of(f));
        EXPECT_EQ(end_of(file), file.size());
    }
    // A section table that starts beyond the end counts as reaching it.
    ElfBuilder b(ELF64_LE);
    b.add_segment(load(0, 0x100));
    b.override_header([](HeaderFields& h) {
        h.e_shoff = UINT64_MAX;
        h.e_shnum = 3;
    });
    const ByteVec file = padded(b, 0x2000);
    EXPECT_EQ(end_of(file), 0x2000u);
}

TEST(StructuresEnd, FurthestSegmentWithinTheBufferWithoutSections) {
    for (Flavour f : ALL_FLAVOURS) {
        SCOPED_TRACE(::testing::Message() << "64-bit " << f.is64 << " big " << f.big_endian);
        ElfBuilder b(f, machine_of(f));
        b.add_segment(load(0, 0x1000)).add_segment(load(0x1000, 0x2000));
        EXPECT_EQ(end_of(padded(b, 0x5000)), 0x3000u);

        // One byte past the end: left out, not cut.
        b.add_segment(load(0x4000, 0x1001));
        EXPECT_EQ(end_of(padded(b, 0x5000)), 0x3000u);

        // p_memsz plays no part, and PT_NULL segments count like any other.
        ProgramHeader null_segment = load(0x3800, 0x100);
        null_segment.p_type = 0;
        null_segment.p_memsz = 0x100000;
        b.add_segment(null_segment);
        EXPECT_EQ(end_of(padded(b, 0x5000)), 0x3900u);
    }
    // An extent that saturates at 2^64 - 1 is past every buffer.
    ElfBuilder b(ELF64_LE);
    b.add_segment(load(0x100, 0x100)).add_segment(load(0xFFFFFFFFFFFFFF00u, 0x200));
    EXPECT_EQ(end_of(padded(b, 0x1000)), 0x200u);
}

TEST(StructuresEnd, NobitsSectionsDoNotCount) {
    for (std::uint32_t type : {8u, 1u}) {
        ElfBuilder b(ELF64_LE);
        Section bss;
        bss.name = ".bss";
        bss.sh_type = type;
        bss.sh_offset = 0;
        bss.sh_size = 0x1fff;
        b.add_section(bss);
        const std::size_t table_end = b.build().size();
        const ByteVec file = padded(b, 0x2000);
        EXPECT_EQ(end_of(file), type == 8 ? table_end : 0x1fffu) << type;
    }
}

TEST(StructuresEnd, HeaderCandidateIs52ForBothWordSizes) {
    // 64 bytes of header only, with e_phoff 64, e_phentsize 0 and both counts 0.
    ByteVec header = ElfBuilder(ELF64_LE).override_header([](HeaderFields& h) {
        h.e_phoff = 64;
        h.e_phentsize = 0;
    }).build();
    ASSERT_EQ(header.size(), 64u);
    EXPECT_EQ(end_of(header), 52u);

    // Shorter than 52 bytes: the buffer length.
    ByteVec short_header = ElfBuilder(ELF32_BE, EM_ARM).build();
    short_header.resize(46);
    EXPECT_EQ(end_of(short_header), 46u);
}

TEST(StructuresEnd, ProgramTableCutAtTheBufferReachesItsEnd) {
    // Declaring far more segments than fit makes the table end count as the
    // buffer length, after both walks.
    ElfBuilder b(ELF32_LE, EM_386);
    b.add_segment(load(0, 0x80));
    b.override_header([](HeaderFields& h) { h.e_phnum = 1000; });
    EXPECT_EQ(end_of(padded(b, 0x1000)), 0x1000u);

    // With the declared count the table ends after its one entry.
    ElfBuilder exact(ELF32_LE, EM_386);
    exact.add_segment(load(0, 0x40));
    EXPECT_EQ(end_of(padded(exact, 0x1000)), 52u + 32u);
}
