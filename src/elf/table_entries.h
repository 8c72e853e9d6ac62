// Entries of the program-header table (segments) and section-header table
// (sections), one reader per table and flavour, and the walk that reads a
// whole table while skipping what cannot be read.
#pragma once

#include <cstdint>

#include "elf/field_readers.h"
#include "elf/file_header.h"
#include "support/alloc.h"
#include "support/bytes.h"
#include "support/result.h"

namespace quorelfxp::elf {

// 0-7 for p_type 0-7, 8-11 for the four GNU segment types, 12 for any other.
using SegmentTypeCategory = std::uint32_t;
inline constexpr std::uint32_t SEGMENT_TYPE_CATEGORY_COUNT = 13;
inline constexpr SegmentTypeCategory SEGMENT_TYPE_OTHER = 12;

// 0-43 for the known section types, 44 for any other. The types 0-11 are
// their own categories.
using SectionTypeCategory = std::uint32_t;
inline constexpr std::uint32_t SECTION_TYPE_CATEGORY_COUNT = 45;
inline constexpr SectionTypeCategory SECTION_TYPE_PROGBITS = 1;
inline constexpr SectionTypeCategory SECTION_TYPE_SYMTAB = 2;
inline constexpr SectionTypeCategory SECTION_TYPE_STRTAB = 3;
inline constexpr SectionTypeCategory SECTION_TYPE_HASH = 5;
inline constexpr SectionTypeCategory SECTION_TYPE_DYNAMIC = 6;
inline constexpr SectionTypeCategory SECTION_TYPE_NOTE = 7;
inline constexpr SectionTypeCategory SECTION_TYPE_NOBITS = 8;
inline constexpr SectionTypeCategory SECTION_TYPE_DYNSYM = 11;
inline constexpr SectionTypeCategory SECTION_TYPE_OTHER = 44;

SegmentTypeCategory segment_type_category(std::uint32_t p_type);
SectionTypeCategory section_type_category(std::uint32_t sh_type);

// Flag bits outside PF_X, PF_W and PF_R.
constexpr bool program_flags_undefined(std::uint32_t p_flags) { return p_flags > 7; }

// Defined section flags are those of 0xFFF00FF7; bit 3, bits 12-19 and, in the
// 64-bit form, bits 32-63 are undefined.
inline constexpr std::uint64_t SECTION_FLAGS_UNDEFINED_64 = 0xFFFFFFFF000FF008u;
inline constexpr std::uint32_t SECTION_FLAGS_UNDEFINED_32 = 0x000FF008u;
constexpr bool section_flags_undefined_64(std::uint64_t sh_flags) {
    return (sh_flags & SECTION_FLAGS_UNDEFINED_64) != 0;
}
constexpr bool section_flags_undefined_32(std::uint32_t sh_flags) {
    return (sh_flags & SECTION_FLAGS_UNDEFINED_32) != 0;
}

inline constexpr std::uint64_t SHF_EXECINSTR = 0x4;

// One record serves both word sizes: the 32-bit form's fields are held
// zero-extended, which is how every user of entries treats them.
struct ProgramHeaderEntry {
    SegmentTypeCategory type_category;
    std::uint32_t p_type;
    bool has_undefined_flags;
    std::uint32_t p_flags;
    std::uint64_t p_offset;
    std::uint64_t p_vaddr;
    std::uint64_t p_paddr;
    std::uint64_t p_filesz;
    std::uint64_t p_memsz;
    std::uint64_t p_align;

    bool operator==(const ProgramHeaderEntry&) const = default;
};

struct SectionHeaderEntry {
    std::uint32_t sh_name;
    SectionTypeCategory type_category;
    std::uint32_t sh_type;
    bool has_undefined_flags;
    // The raw flag word as read (the 32-bit word zero-extended); a test for a
    // defined flag reads its bit here whether or not undefined bits are set.
    std::uint64_t sh_flags;
    std::uint64_t sh_addr;
    std::uint64_t sh_offset;
    std::uint64_t sh_size;
    std::uint32_t sh_link;
    std::uint32_t sh_info;
    std::uint64_t sh_addralign;
    std::uint64_t sh_entsize;

    constexpr bool has_flag(std::uint64_t bit) const { return (sh_flags & bit) != 0; }
    bool operator==(const SectionHeaderEntry&) const = default;
};

// Fixed record sizes; the readers advance by these, not by the entry size.
inline constexpr std::size_t PROGRAM_HEADER_RECORD_64 = 56;
inline constexpr std::size_t PROGRAM_HEADER_RECORD_32 = 32;
inline constexpr std::size_t SECTION_HEADER_RECORD_64 = 64;
inline constexpr std::size_t SECTION_HEADER_RECORD_32 = 40;

// A reader takes what is left of a table and the header's entry size, and
// returns the entry with the bytes after its record, or the shortfall.
template <class Entry>
using EntryReader = Result<Read<Entry>, Incomplete> (*)(Bytes remaining, std::uint16_t entry_size);

Result<Read<ProgramHeaderEntry>, Incomplete> read_program_header_entry_elf64_le(Bytes remaining, std::uint16_t entry_size);
Result<Read<ProgramHeaderEntry>, Incomplete> read_program_header_entry_elf64_be(Bytes remaining, std::uint16_t entry_size);
Result<Read<ProgramHeaderEntry>, Incomplete> read_program_header_entry_elf32_le(Bytes remaining, std::uint16_t entry_size);
Result<Read<ProgramHeaderEntry>, Incomplete> read_program_header_entry_elf32_be(Bytes remaining, std::uint16_t entry_size);
Result<Read<SectionHeaderEntry>, Incomplete> read_section_header_entry_elf64_le(Bytes remaining, std::uint16_t entry_size);
Result<Read<SectionHeaderEntry>, Incomplete> read_section_header_entry_elf64_be(Bytes remaining, std::uint16_t entry_size);
Result<Read<SectionHeaderEntry>, Incomplete> read_section_header_entry_elf32_le(Bytes remaining, std::uint16_t entry_size);
Result<Read<SectionHeaderEntry>, Incomplete> read_section_header_entry_elf32_be(Bytes remaining, std::uint16_t entry_size);

EntryReader<ProgramHeaderEntry> program_header_reader(WordSize word_size, ByteOrder byte_order);
EntryReader<SectionHeaderEntry> section_header_reader(WordSize word_size, ByteOrder byte_order);

// Reads entries along the table in file order. After an entry is read the walk
// moves on by the record size; after a failure it drops one entry size, or
// ends when less than that is left. Never fails; the work is bounded by the
// table bytes, since every step consumes at least one byte.
template <class Entry>
Vec<Entry> read_table_entries(Bytes table, std::uint16_t entry_size, EntryReader<Entry> reader) {
    Vec<Entry> entries;
    Bytes remaining = table;
    while (!remaining.empty()) {
        auto read = reader(remaining, entry_size);
        if (read.is_ok()) {
            entries.push_back(read.value().value);
            remaining = read.value().rest;
        } else if (remaining.size() < entry_size || entry_size == 0) {
            // A zero entry size would drop nothing and never end; a table built
            // from the header cannot be non-empty with it, but the walk must
            // still stop for any caller.
            remaining = Bytes();
        } else {
            remaining = remaining.subspan(entry_size);
        }
    }
    return entries;
}

// The two walks of a parsed header, with the reader of its flavour: the
// program-header table with e_phentsize, the section-header table with
// e_shentsize (0 when that field was cut short).
Vec<ProgramHeaderEntry> read_program_header_entries(const FileHeader& header);
Vec<SectionHeaderEntry> read_section_header_entries(const FileHeader& header);

}  // namespace quorelfxp::elf
