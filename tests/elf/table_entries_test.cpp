/*
 * Builds program and section header records byte by byte, in both word sizes and byte orders, and
 * checks what the table readers make of them. The tests go from the type categories, through
 * single records, undefined flags and short input, to walks over whole tables. A single read
 * checks the entry size against the bytes left, then consumes one record of fixed size; the walk
 * repeats such reads until too little is left. The last tests take their tables from parsed file
 * headers, including ones that are cut off or lie outside the buffer.
 */
#include <cstdint>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "elf/file_header.h"
#include "elf/table_entries.h"
#include "elf_builder.h"

using namespace quorelfxp::elf;
using quorelfxp::Bytes;
using namespace quorelfxp::testing;

namespace {

// The view points into the vector, so the vector must outlive it and must not be resized while the
// view is in use.
Bytes view(const ByteVec& b) { return Bytes(b.data(), b.size()); }

FileHeader parsed(const ByteVec& b) {
    auto r = parse_file_header(view(b));
    // A failed expectation does not stop the helper, and value() is taken regardless, so callers
    // must pass bytes that parse as a file header.
    EXPECT_TRUE(r.is_ok());
    return r.value();
}

// The machine has to agree with the flavour's word size: x86-64 for 64-bit files, 386 for 32-bit
// ones.
std::uint16_t machine_of(Flavour f) { return f.is64 ? EM_X86_64 : EM_386; }

// One program-header record of the flavour, as a linker would lay it out.
ByteVec program_record(Flavour f, const ProgramHeader& p) {
    // A record takes 56 bytes in 64-bit files and 32 in 32-bit ones. Padding for larger entries is
    // left to the caller.
    ByteVec out(f.is64 ? 56 : 32, 0);
    const bool big = f.big_endian;
    if (f.is64) {
        // In the 64-bit layout p_flags directly follows p_type, at offset 4; the 32-bit layout
        // below has it at 24, between p_memsz and p_align.
        put_u32(out, 0, p.p_type, big); put_u32(out, 4, p.p_flags, big);
        put_u64(out, 8, p.p_offset, big); put_u64(out, 16, p.p_vaddr, big);
        put_u64(out, 24, p.p_paddr, big); put_u64(out, 32, p.p_filesz, big);
        put_u64(out, 40, p.p_memsz, big); put_u64(out, 48, p.p_align, big);
    } else {
        // Keeps the low 32 bits of a wider value, so 0x1112131415161718 is stored as 0x15161718.
        // The reader test expects the same truncation.
        auto w = [&](std::size_t o, std::uint64_t v) { put_u32(out, o, static_cast<std::uint32_t>(v), big); };
        w(0, p.p_type); w(4, p.p_offset); w(8, p.p_vaddr); w(12, p.p_paddr);
        w(16, p.p_filesz); w(20, p.p_memsz); w(24, p.p_flags); w(28, p.p_align);
    }
    return out;
}

// Holds the fields at their 64-bit widths for both layouts; section_record narrows them for 32-bit
// records. A test sets just the fields it is about.
struct SectionFields {
    std::uint32_t sh_name = 0, sh_type = 1;
    std::uint64_t sh_flags = 0, sh_addr = 0, sh_offset = 0, sh_size = 0;
    std::uint32_t sh_link = 0, sh_info = 0;
    std::uint64_t sh_addralign = 0, sh_entsize = 0;
};

ByteVec section_record(Flavour f, const SectionFields& s) {
    ByteVec out(f.is64 ? 64 : 40, 0);
    const bool big = f.big_endian;
    // Both layouts keep the fields in the same order. The address-sized ones, sh_flags among them,
    // shrink from 8 bytes to 4, which moves the later offsets: sh_link is at 40 here and at 24
    // below.
    if (f.is64) {
        put_u32(out, 0, s.sh_name, big); put_u32(out, 4, s.sh_type, big);
        put_u64(out, 8, s.sh_flags, big); put_u64(out, 16, s.sh_addr, big);
        put_u64(out, 24, s.sh_offset, big); put_u64(out, 32, s.sh_size, big);
        put_u32(out, 40, s.sh_link, big); put_u32(out, 44, s.sh_info, big);
        put_u64(out, 48, s.sh_addralign, big); put_u64(out, 56, s.sh_entsize, big);
    } else {
        auto w = [&](std::size_t o, std::uint64_t v) { put_u32(out, o, static_cast<std::uint32_t>(v), big); };
        w(0, s.sh_name); w(4, s.sh_type); w(8, s.sh_flags); w(12, s.sh_addr); w(16, s.sh_offset);
        w(20, s.sh_size); w(24, s.sh_link); w(28, s.sh_info); w(32, s.sh_addralign); w(36, s.sh_entsize);
    }
    return out;
}

constexpr Flavour ALL_FLAVOURS[] = {ELF64_LE, ELF64_BE, ELF32_LE, ELF32_BE};

}  // namespace

TEST(TableEntryCategories, SegmentTypes) {
    // Types 0 to 7 are their own category, and the run from 0x6474e550 to 0x6474e553 continues
    // with 8 to 11. The rest falls into 12; 0x6474e54f and 0x6474e554 check both edges of that
    // run.
    const std::pair<std::uint32_t, SegmentTypeCategory> cases[] = {
        {0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7},
        {0x6474e550, 8}, {0x6474e551, 9}, {0x6474e552, 10}, {0x6474e553, 11},
        {8, 12}, {0x60000000, 12}, {0x6474e54f, 12}, {0x6474e554, 12}, {0xffffffff, 12},
    };
    for (auto [p_type, category] : cases) {
        EXPECT_EQ(segment_type_category(p_type), category) << std::hex << p_type;
    }
}

TEST(TableEntryCategories, SectionTypes) {
    std::vector<std::pair<std::uint32_t, SectionTypeCategory>> cases;
    for (std::uint32_t t = 0; t <= 11; ++t) cases.push_back({t, t});
    // 12 and 13 are not assigned a category of their own, so the numbering shifts by two: 14 gives
    // 12 and 19 gives 17.
    for (std::uint32_t t = 14; t <= 19; ++t) cases.push_back({t, t - 2});
    // The eight types 0x6fff4c00 to 0x6fff4c07 give 20 to 27. The list below checks that the
    // neighbours on either side fall into 44.
    for (std::uint32_t i = 0; i < 8; ++i) cases.push_back({0x6fff4c00u + i, 20 + i});
    // Categories do not follow numeric order throughout: 0x70000003 gives 35 but 0x70000002 gives
    // 36, so they cannot be computed from an offset in this range.
    const std::pair<std::uint32_t, SectionTypeCategory> named[] = {
        {0x60000001, 18}, {0x60000002, 19}, {0x6fffff00, 28}, {0x6ffffff5, 29}, {0x6ffffff6, 30},
        {0x6ffffffd, 31}, {0x6ffffffe, 32}, {0x6fffffff, 33}, {0x70000001, 34}, {0x70000003, 35},
        {0x70000002, 36}, {0x70000004, 37}, {0x70000005, 38}, {0x70000000, 39}, {0x70000006, 40},
        {0x7000000d, 41}, {0x7000001e, 42}, {0x7000002a, 43},
        // Everything else, among them the gaps and the user range.
        {12, 44}, {13, 44}, {20, 44}, {0x60000000, 44}, {0x60000003, 44}, {0x6fff4bff, 44},
        {0x6fff4c08, 44}, {0x6ffffff7, 44}, {0x70000007, 44}, {0x80000000, 44}, {0xffffffff, 44},
    };
    cases.insert(cases.end(), std::begin(named), std::end(named));
    for (auto [sh_type, category] : cases) {
        EXPECT_EQ(section_type_category(sh_type), category) << std::hex << sh_type;
    }
}

TEST(TableEntryReaders, ReadEveryFieldOfEachFlavourAndMirrorByteOrders) {
    // The address-sized fields have no byte value in common, so a swapped field, a wrong offset or
    // a wrong byte order shows up as a mismatch.
    ProgramHeader p;
    p.p_type = 0x6474e551;
    // The low bits 5 are defined flags and the top bit is not, so has_undefined_flags must be set
    // while the word itself comes back unchanged.
    p.p_flags = 0x80000005;
    p.p_offset = 0x1112131415161718;
    p.p_vaddr = 0x2122232425262728;
    p.p_paddr = 0x3132333435363738;
    p.p_filesz = 0x4142434445464748;
    p.p_memsz = 0x5152535455565758;
    p.p_align = 0x6162636465666768;
    SectionFields s;
    s.sh_name = 0x01020304;
    s.sh_type = 0x70000003;
    s.sh_flags = 0xA1A2A3A4A5A6A7A8;
    s.sh_addr = 0xB1B2B3B4B5B6B7B8;
    s.sh_offset = 0xC1C2C3C4C5C6C7C8;
    s.sh_size = 0xD1D2D3D4D5D6D7D8;
    s.sh_link = 0x0A0B0C0D;
    s.sh_info = 0x0E0F1011;
    s.sh_addralign = 0xE1E2E3E4E5E6E7E8;
    s.sh_entsize = 0xF1F2F3F4F5F6F7F8;

    for (Flavour f : ALL_FLAVOURS) {
        SCOPED_TRACE(::testing::Message() << "64-bit " << f.is64 << " big " << f.big_endian);
        const WordSize ws = f.is64 ? WordSize::Bits64 : WordSize::Bits32;
        const ByteOrder bo = f.big_endian ? ByteOrder::Big : ByteOrder::Little;
        // The value a reader should return for an address-sized field: all 64 bits, or the low 32
        // where the record had no room for more.
        auto narrow = [&](std::uint64_t v) { return f.is64 ? v : (v & 0xffffffffu); };

        ByteVec ph = program_record(f, p);
        ph.resize(ph.size() + 3, 0xEE);  // bytes beyond the record are left alone
        // The entry size passed includes the three extra bytes, 59 or 35, so it is larger than the
        // record.
        auto pr = program_header_reader(ws, bo)(view(ph), static_cast<std::uint16_t>(ph.size()));
        ASSERT_TRUE(pr.is_ok());
        const ProgramHeaderEntry& pe = pr.value().value;
        EXPECT_EQ(pe.p_type, p.p_type);
        EXPECT_EQ(pe.type_category, 9u);
        EXPECT_EQ(pe.p_flags, 0x80000005u);
        EXPECT_TRUE(pe.has_undefined_flags);
        EXPECT_EQ(pe.p_offset, narrow(p.p_offset));
        EXPECT_EQ(pe.p_vaddr, narrow(p.p_vaddr));
        EXPECT_EQ(pe.p_paddr, narrow(p.p_paddr));
        EXPECT_EQ(pe.p_filesz, narrow(p.p_filesz));
        EXPECT_EQ(pe.p_memsz, narrow(p.p_memsz));
        EXPECT_EQ(pe.p_align, narrow(p.p_align));
        // The remainder starts right after the record, at 56 or 32, not after the entry size. The
        // walk relies on this when it steps from one read to the next.
        EXPECT_EQ(pr.value().rest.data(), ph.data() + (f.is64 ? 56 : 32));
        EXPECT_EQ(pr.value().rest.size(), 3u);

        ByteVec sh = section_record(f, s);
        // Here the entry size equals the record size, 64 or 40, so nothing may remain.
        auto sr = section_header_reader(ws, bo)(view(sh), static_cast<std::uint16_t>(sh.size()));
        ASSERT_TRUE(sr.is_ok());
        const SectionHeaderEntry& se = sr.value().value;
        EXPECT_EQ(se.sh_name, s.sh_name);
        EXPECT_EQ(se.sh_type, s.sh_type);
        EXPECT_EQ(se.type_category, 35u);
        EXPECT_EQ(se.sh_flags, narrow(s.sh_flags));
        EXPECT_EQ(se.sh_addr, narrow(s.sh_addr));
        EXPECT_EQ(se.sh_offset, narrow(s.sh_offset));
        EXPECT_EQ(se.sh_size, narrow(s.sh_size));
        EXPECT_EQ(se.sh_link, s.sh_link);
        EXPECT_EQ(se.sh_info, s.sh_info);
        EXPECT_EQ(se.sh_addralign, narrow(s.sh_addralign));
        EXPECT_EQ(se.sh_entsize, narrow(s.sh_entsize));
        EXPECT_TRUE(sr.value().rest.empty());
    }

    // The same values stored in either byte order give the same entries.
    for (bool is64 : {true, false}) {
        // Both records encode the same fields, so the stored bytes differ and only the decoded
        // entries can be equal. This also compares the two readers with each other instead of with
        // the constants above.
        const Flavour le{is64, false}, be{is64, true};
        ByteVec phl = program_record(le, p), phb = program_record(be, p);
        ByteVec shl = section_record(le, s), shb = section_record(be, s);
        const auto ws = is64 ? WordSize::Bits64 : WordSize::Bits32;
        auto esz = [](const ByteVec& v) { return static_cast<std::uint16_t>(v.size()); };
        EXPECT_EQ(program_header_reader(ws, ByteOrder::Little)(view(phl), esz(phl)).value().value,
                  program_header_reader(ws, ByteOrder::Big)(view(phb), esz(phb)).value().value);
        EXPECT_EQ(section_header_reader(ws, ByteOrder::Little)(view(shl), esz(shl)).value().value,
                  section_header_reader(ws, ByteOrder::Big)(view(shb), esz(shb)).value().value);
    }
}

TEST(TableEntryReaders, UndefinedFlagMarks) {
    struct Case {
        bool is64;
        std::uint64_t flags;
        bool undefined;
    };
    // 0xFFF00FF7 passes as fully defined; it leaves out bit 3 and bits 12 to 19, and 0x8, 0x1000
    // and 0x80000 probe that gap. In 64-bit records, bits 32 and 63 must count as undefined as
    // well.
    const Case sections[] = {
        {false, 0x1000, true}, {false, 0x8, true}, {false, 0x80000, true}, {false, 0x10000000, false},
        {false, 0xFFF00FF7, false}, {false, 0x4, false},
        {true, 0x100000000, true}, {true, 0x8000000000000000, true}, {true, 0x8, true},
        {true, 0xFFF00FF7, false}, {true, 0x10000000, false},
    };
    for (const Case& c : sections) {
        SectionFields s;
        s.sh_flags = c.flags;
        const Flavour f{c.is64, false};
        ByteVec rec = section_record(f, s);
        auto r = section_header_reader(c.is64 ? WordSize::Bits64 : WordSize::Bits32, ByteOrder::Little)(
            view(rec), static_cast<std::uint16_t>(rec.size()));
        EXPECT_EQ(r.value().value.has_undefined_flags, c.undefined) << c.is64 << " " << std::hex << c.flags;
        // A defined flag reads the same whichever case the word falls in.
        EXPECT_EQ(r.value().value.has_flag(SHF_EXECINSTR), (c.flags & 4) != 0);
    }
    // For segments only the three low bits are defined: 7 sets them all, and 8 is the first bit
    // beyond. Both word sizes are tried because p_flags sits at a different offset in each.
    for (auto [flags, undefined] : {std::pair{7u, false}, std::pair{8u, true}, std::pair{0u, false}}) {
        ProgramHeader p;
        p.p_flags = flags;
        for (bool is64 : {true, false}) {
            ByteVec rec = program_record({is64, false}, p);
            auto r = program_header_reader(is64 ? WordSize::Bits64 : WordSize::Bits32, ByteOrder::Little)(
                view(rec), static_cast<std::uint16_t>(rec.size()));
            EXPECT_EQ(r.value().value.has_undefined_flags, undefined) << flags;
        }
    }
}

TEST(TableEntryReaders, FailuresReportWhatIsMissing) {
    const ByteVec bytes(100, 0);
    Bytes all = view(bytes);
    // The entry size decides first.
    EXPECT_EQ(read_program_header_entry_elf64_le(all.first(50), 56).error().needed, 6u);
    // The missing amount is the entry size less the bytes at hand: 40 - 0 here, and 56 - 50 = 6
    // above.
    EXPECT_EQ(read_section_header_entry_elf32_be(all.first(0), 40).error().needed, 40u);
    EXPECT_EQ(read_program_header_entry_elf32_le(all, 0xffff).error().needed, 0xffffu - 100u);
    // A smaller entry size does not shorten the record: the first field cut short fails.
    EXPECT_EQ(read_program_header_entry_elf64_le(all.first(40), 40).error().needed, 8u);  // p_memsz
    // p_memsz covers bytes 40 to 47, so 44 bytes hold its first four and four more are needed. The
    // entry size of 1 passes the first check.
    EXPECT_EQ(read_program_header_entry_elf64_be(all.first(44), 1).error().needed, 4u);   // p_memsz, 4 left
    // sh_link covers bytes 40 to 43; 42 bytes contain two of them.
    EXPECT_EQ(read_section_header_entry_elf64_le(all.first(42), 0).error().needed, 2u);   // sh_link
    // 39 bytes satisfy the entry size of 39, but sh_entsize covers bytes 36 to 39 and lacks its
    // last one.
    EXPECT_EQ(read_section_header_entry_elf32_le(all.first(39), 39).error().needed, 1u);  // sh_entsize
    // A larger entry size still advances by the record.
    auto r = read_section_header_entry_elf64_be(all.first(80), 80);
    ASSERT_TRUE(r.is_ok());
    // 80 bytes less the 64-byte record leave 16, although the entry size would have used them all.
    EXPECT_EQ(r.value().rest.size(), 16u);
}

namespace {

// A table whose records are marked by p_type = their position in units of
// the 64-bit record size, so that the offsets the walk reads at show.
ByteVec marked_table(std::size_t size) {
    ByteVec t(size, 0);
    // A mark is written wherever its four bytes fit, even if the rest of the record does not. In a
    // 640-byte table, record 11 at offset 616 is marked but incomplete, so reading it by mistake
    // would show.
    for (std::size_t k = 0; k * 56 + 4 <= size; ++k) put_u32(t, k * 56, static_cast<std::uint32_t>(k), false);
    return t;
}

std::vector<std::uint32_t> walked_types(const ByteVec& table, std::uint16_t entry_size) {
    std::vector<std::uint32_t> types;
    // The 64-bit little-endian reader matches the marks, which marked_table writes in that byte
    // order at multiples of 56.
    for (const auto& e : read_table_entries(view(table), entry_size, read_program_header_entry_elf64_le)) {
        types.push_back(e.p_type);
    }
    return types;
}

}  // namespace

TEST(TableWalk, StepsByRecordAfterReadsAndByEntrySizeAfterFailures) {
    struct Case {
        std::size_t table;
        std::uint16_t entry_size;
        std::vector<std::uint32_t> positions;  // in units of 56 bytes
    };
    // In the 640-byte case, ten reads leave 80 bytes, enough for an eleventh; then 24 remain,
    // fewer than 64, and the walk stops. With 55 and 55 the entry size fits but the record does
    // not, so that failure drops all 55 bytes and nothing is returned.
    const Case cases[] = {
        {3 * 56, 56, {0, 1, 2}},
        // Larger entries: reads at multiples of 56 while 64 bytes remain.
        {640, 64, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        // Smaller entries: 8 bytes are left at 112, and 8 < 40 ends the walk.
        {120, 40, {0, 1}},
        // 44 bytes are left after the read; each failure drops 1 byte until 0 remain.
        {100, 1, {0}},
        {100, 101, {}},
        {55, 55, {}},
        {0, 56, {}},
        // A zero entry size never comes from a header, but the walk still ends.
        {100, 0, {0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(walked_types(marked_table(c.table), c.entry_size), c.positions)
            << c.table << " bytes, entry size " << c.entry_size;
    }
}

TEST(TableWalk, HugeCountsAndEntrySizesStayWithinTheTable) {
    // e_phnum 65535 with e_phentsize 0xffff in a 1 MiB file: the table is cut at
    // the end of the buffer, and the walk reads every 56 bytes while a whole
    // entry size is left.
    ByteVec file = ElfBuilder(ELF64_LE).build();
    // The added bytes are zero. Zero records still count as entries, so the expected number
    // depends on sizes alone.
    file.resize(1 << 20, 0);
    put_u64(file, 32, 64, false);       // e_phoff
    put_u16(file, 54, 0xffff, false);   // e_phentsize
    put_u16(file, 56, 0xffff, false);   // e_phnum
    const FileHeader h = parsed(file);
    const std::size_t table = h.program_header_table.size();
    // The declared size, 65535 times 65535, is far beyond the file, so the table ends with the
    // buffer. Stopping on a mismatch also keeps the unsigned subtraction below from wrapping.
    ASSERT_EQ(table, file.size() - 64);
    // The table has 1048512 bytes. Reads start at multiples of 56 up to 1048512 - 65535 = 982977,
    // which is 17553 steps after the first read, or 17554 entries.
    EXPECT_EQ(read_program_header_entries(h).size(), (table - 0xffff) / 56 + 1);
}

TEST(TableWalk, ParsedHeadersChooseTheirFlavoursReader) {
    for (Flavour f : ALL_FLAVOURS) {
        ProgramHeader load, stack, other;
        load.p_type = 1;
        stack.p_type = 0x6474e551;
        other.p_type = 0x60000000;
        // A nonzero offset shows that the right layout was chosen, since p_offset lies at 8 in
        // 64-bit records and at 4 in 32-bit ones.
        stack.p_offset = 0x10;
        ElfBuilder b(f, machine_of(f));
        b.add_segment(load).add_segment(stack).add_segment(other);
        Section text;
        text.name = ".text";
        text.sh_flags = 6;
        text.data = ByteVec(16, 0x90);
        b.add_section(text);
        const ByteVec file = b.build();
        const FileHeader h = parsed(file);

        const auto segments = read_program_header_entries(h);
        // Stops here on a wrong count, because the lines below index the entries.
        ASSERT_EQ(segments.size(), 3u);
        EXPECT_EQ(segments[0].type_category, 1u);
        EXPECT_EQ(segments[1].type_category, 9u);
        EXPECT_EQ(segments[1].p_offset, 0x10u);
        EXPECT_EQ(segments[2].type_category, 12u);

        const auto sections = read_section_header_entries(h);
        ASSERT_EQ(sections.size(), 3u);  // null, .text, .shstrtab
        EXPECT_EQ(sections[1].sh_size, 16u);
        // The flags value 6 set above includes 4, the executable bit.
        EXPECT_TRUE(sections[1].has_flag(SHF_EXECINSTR));
        EXPECT_EQ(sections[2].type_category, 3u);
    }
}

TEST(TableWalk, CutOrMissingSectionTables) {
    ElfBuilder b(ELF32_LE, EM_386);
    for (const char* name : {".a", ".b", ".c"}) {
        Section s;
        s.name = name;
        s.data = ByteVec(4, 1);
        b.add_section(s);
    }
    const ByteVec whole = b.build();
    const FileHeader full = parsed(whole);
    // The three sections added, plus the null entry and the section name table that the builder
    // supplies.
    ASSERT_EQ(read_section_header_entries(full).size(), 5u);

    // The end of the buffer in the middle of the third 40-byte entry.
    ByteVec cut(whole.begin(), whole.begin() + static_cast<long>(full.e_shoff + 2 * 40 + 20));
    // 100 bytes of the table are left. Two reads use 80, and the remaining 20 are fewer than the
    // entry size of 40, so the partial entry is dropped.
    EXPECT_EQ(read_section_header_entries(parsed(cut)).size(), 2u);

    // e_shoff beyond the end of the buffer.
    ByteVec beyond = whole;
    // Offset 32 is where e_shoff lies in a 32-bit header.
    put_u32(beyond, 32, static_cast<std::uint32_t>(whole.size() + 1), false);
    EXPECT_TRUE(read_section_header_entries(parsed(beyond)).empty());

    // The buffer ends inside e_shentsize: the table counts as empty even
    // though e_shoff lies inside the buffer.
    ByteVec short_header(whole.begin(), whole.begin() + 47);
    // e_shentsize covers bytes 46 and 47, so a 47-byte buffer holds only its first half. Setting
    // e_shoff to 0 keeps it inside the buffer, leaving the incomplete field as the reason for the
    // empty table.
    put_u32(short_header, 32, 0, false);
    const FileHeader h = parsed(short_header);
    ASSERT_FALSE(h.e_shentsize.complete);
    EXPECT_TRUE(read_section_header_entries(h).empty());
}
