/*
 * Decodes program and section header records from raw table bytes into one entry type per table,
 * whatever the file's word size and byte order. Two templates hold the field layouts, and eight
 * plain functions instantiate them so that a reader can be picked at run time as a function
 * pointer. The table walks at the end choose that reader from the parsed header and hand it to
 * read_table_entries, which calls it until the table bytes run out. Each successful read also
 * classifies the entry's type and marks undefined flag bits.
 */
#include "elf/table_entries.h"

namespace quorelfxp::elf {

SegmentTypeCategory segment_type_category(std::uint32_t p_type) {
    if (p_type <= 7) {
        return p_type;
    }
    // The four consecutive GNU types land on 8-11, for example 0x6474e551 on 9.
    if (p_type >= 0x6474e550u && p_type <= 0x6474e553u) {
        return 8 + (p_type - 0x6474e550u);
    }
    return SEGMENT_TYPE_OTHER;
}

SectionTypeCategory section_type_category(std::uint32_t sh_type) {
    if (sh_type <= 11) {
        return sh_type;
    }
    // Types 12 and 13 have no category of their own and end up as SECTION_TYPE_OTHER. From 14 on
    // the categories therefore lag the type by two: 14 gives 12 and 19 gives 17.
    if (sh_type >= 14 && sh_type <= 19) {
        return 12 + (sh_type - 14);
    }
    // These eight values fill categories 20-27; 18 and 19, just below them, are assigned in the
    // switch.
    if (sh_type >= 0x6fff4c00u && sh_type <= 0x6fff4c07u) {
        return 20 + (sh_type - 0x6fff4c00u);
    }
    switch (sh_type) {
        case 0x60000001u: return 18;
        case 0x60000002u: return 19;
        case 0x6fffff00u: return 28;
        case 0x6ffffff5u: return 29;
        case 0x6ffffff6u: return 30;
        case 0x6ffffffdu: return 31;
        case 0x6ffffffeu: return 32;
        case 0x6fffffffu: return 33;
        case 0x70000001u: return 34;
        // 0x70000003 comes before 0x70000002 in the category numbering.
        case 0x70000003u: return 35;
        case 0x70000002u: return 36;
        case 0x70000004u: return 37;
        case 0x70000005u: return 38;
        case 0x70000000u: return 39;
        case 0x70000006u: return 40;
        case 0x7000000du: return 41;
        case 0x7000001eu: return 42;
        case 0x7000002au: return 43;
        default: return SECTION_TYPE_OTHER;
    }
}

namespace {

// The entry size only decides whether the entry is there at all; the record
// itself is read from the front whatever that size says.
Incomplete missing_entry_bytes(Bytes remaining, std::uint16_t entry_size) {
    // Both callers have already found entry_size larger than what remains, so the unsigned
    // subtraction cannot wrap. With an entry size of 56 and 40 bytes left the shortfall is 16.
    return Incomplete{entry_size - remaining.size()};
}

template <ByteOrder Order, WordSize Size>
Result<Read<ProgramHeaderEntry>, Incomplete> read_program_header(Bytes remaining, std::uint16_t entry_size) {
    // Passing this check does not mean the record fits: with an entry size of 10 and 20 bytes
    // left, reading goes ahead and the cursor runs short instead.
    if (entry_size > remaining.size()) {
        return err(missing_entry_bytes(remaining, entry_size));
    }
    FieldCursor<Order> in(remaining);
    ProgramHeaderEntry e{};
    e.p_type = in.u32();
    // The two layouts differ in order as well as width: p_flags comes second in the 64-bit record
    // but next to last in the 32-bit one. The reads must follow file order because each one
    // advances the cursor.
    if constexpr (Size == WordSize::Bits64) {
        e.p_flags = in.u32();
        e.p_offset = in.u64();
        e.p_vaddr = in.u64();
        e.p_paddr = in.u64();
        e.p_filesz = in.u64();
        e.p_memsz = in.u64();
        e.p_align = in.u64();
    } else {
        e.p_offset = in.u32();
        e.p_vaddr = in.u32();
        e.p_paddr = in.u32();
        e.p_filesz = in.u32();
        e.p_memsz = in.u32();
        e.p_flags = in.u32();
        e.p_align = in.u32();
    }
    // One check covers all the reads above, so no field value may be used before it.
    if (in.failed()) {
        return err(in.shortfall());
    }
    e.type_category = segment_type_category(e.p_type);
    e.has_undefined_flags = program_flags_undefined(e.p_flags);
    // The rest starts right after the record, not after entry_size bytes. With an entry size of 64
    // in a 64-bit file, the next read begins at byte 56.
    return Read<ProgramHeaderEntry>{e, in.rest()};
}

template <ByteOrder Order, WordSize Size>
Result<Read<SectionHeaderEntry>, Incomplete> read_section_header(Bytes remaining, std::uint16_t entry_size) {
    if (entry_size > remaining.size()) {
        return err(missing_entry_bytes(remaining, entry_size));
    }
    FieldCursor<Order> in(remaining);
    SectionHeaderEntry e{};
    e.sh_name = in.u32();
    e.sh_type = in.u32();
    // Only the word-sized fields change width here; the field order is the same in both forms.
    // That gives 4 * 4 + 6 * 8 = 64 bytes for 64-bit and 10 * 4 = 40 for 32-bit.
    e.sh_flags = in.word(Size);
    e.sh_addr = in.word(Size);
    e.sh_offset = in.word(Size);
    e.sh_size = in.word(Size);
    e.sh_link = in.u32();
    e.sh_info = in.u32();
    e.sh_addralign = in.word(Size);
    e.sh_entsize = in.word(Size);
    if (in.failed()) {
        return err(in.shortfall());
    }
    e.type_category = section_type_category(e.sh_type);
    if constexpr (Size == WordSize::Bits64) {
        e.has_undefined_flags = section_flags_undefined_64(e.sh_flags);
    } else {
        // The narrowing loses nothing, since the 32-bit form filled sh_flags from a four-byte
        // word.
        e.has_undefined_flags = section_flags_undefined_32(static_cast<std::uint32_t>(e.sh_flags));
    }
    return Read<SectionHeaderEntry>{e, in.rest()};
}

}  // namespace

Result<Read<ProgramHeaderEntry>, Incomplete> read_program_header_entry_elf64_le(Bytes remaining, std::uint16_t entry_size) {
    return read_program_header<ByteOrder::Little, WordSize::Bits64>(remaining, entry_size);
}
Result<Read<ProgramHeaderEntry>, Incomplete> read_program_header_entry_elf64_be(Bytes remaining, std::uint16_t entry_size) {
    return read_program_header<ByteOrder::Big, WordSize::Bits64>(remaining, entry_size);
}
Result<Read<ProgramHeaderEntry>, Incomplete> read_program_header_entry_elf32_le(Bytes remaining, std::uint16_t entry_size) {
    return read_program_header<ByteOrder::Little, WordSize::Bits32>(remaining, entry_size);
}
Result<Read<ProgramHeaderEntry>, Incomplete> read_program_header_entry_elf32_be(Bytes remaining, std::uint16_t entry_size) {
    return read_program_header<ByteOrder::Big, WordSize::Bits32>(remaining, entry_size);
}
Result<Read<SectionHeaderEntry>, Incomplete> read_section_header_entry_elf64_le(Bytes remaining, std::uint16_t entry_size) {
    return read_section_header<ByteOrder::Little, WordSize::Bits64>(remaining, entry_size);
}
Result<Read<SectionHeaderEntry>, Incomplete> read_section_header_entry_elf64_be(Bytes remaining, std::uint16_t entry_size) {
    return read_section_header<ByteOrder::Big, WordSize::Bits64>(remaining, entry_size);
}
Result<Read<SectionHeaderEntry>, Incomplete> read_section_header_entry_elf32_le(Bytes remaining, std::uint16_t entry_size) {
    return read_section_header<ByteOrder::Little, WordSize::Bits32>(remaining, entry_size);
}
Result<Read<SectionHeaderEntry>, Incomplete> read_section_header_entry_elf32_be(Bytes remaining, std::uint16_t entry_size) {
    return read_section_header<ByteOrder::Big, WordSize::Bits32>(remaining, entry_size);
}

// The returned pointer has both word size and byte order built in, so the walk makes this choice
// once per table rather than once per entry.
EntryReader<ProgramHeaderEntry> program_header_reader(WordSize word_size, ByteOrder byte_order) {
    const bool big = byte_order == ByteOrder::Big;
    if (word_size == WordSize::Bits64) {
        return big ? read_program_header_entry_elf64_be : read_program_header_entry_elf64_le;
    }
    return big ? read_program_header_entry_elf32_be : read_program_header_entry_elf32_le;
}

EntryReader<SectionHeaderEntry> section_header_reader(WordSize word_size, ByteOrder byte_order) {
    const bool big = byte_order == ByteOrder::Big;
    if (word_size == WordSize::Bits64) {
        return big ? read_section_header_entry_elf64_be : read_section_header_entry_elf64_le;
    }
    return big ? read_section_header_entry_elf32_be : read_section_header_entry_elf32_le;
}

// e_phnum is not consulted here; the table's bytes alone bound the walk. A 64-bit table of 128
// bytes with an entry size of 64 yields entries at bytes 0 and 56, then stops because the 16 bytes
// left are fewer than 64.
Vec<ProgramHeaderEntry> read_program_header_entries(const FileHeader& header) {
    return read_table_entries(header.program_header_table, header.e_phentsize,
                              program_header_reader(header.word_size, header.byte_order));
}

Vec<SectionHeaderEntry> read_section_header_entries(const FileHeader& header) {
    // With an entry size of 0 the reader's size check always passes, so whole records are read
    // until one does not fit, and that failure ends the walk.
    return read_table_entries(header.section_header_table, header.e_shentsize.value_or_zero(),
                              section_header_reader(header.word_size, header.byte_order));
}

}  // namespace quorelfxp::elf
