/*
 * Compares an ELF header with itself, with the program and section header entries read and with
 * the file's length, and stores each outcome in the StructuralFeatures it is given. The two count
 * differences and the trailing size are stored as numbers, the other outcomes as flags. The
 * writers keep no state and read nothing back from the features, so none depends on another having
 * run first.
 */
#include "structural/consistency_values.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <span>

#include "structural/structural_layout.h"
#include "support/failure.h"

namespace quorelfxp::structural {

namespace {

using elf::ByteOrder;
using elf::ElfClass;
using elf::ElfData;
using elf::FileHeader;
using elf::ProgramHeaderEntry;
using elf::SectionHeaderEntry;
using elf::WordSize;

// The values of HEADER_CONSISTENCY, in index order.
enum : std::size_t {
    // The order of these names fixes the index each value is stored at, so a name inserted in the
    // middle shifts all that follow.
    PROGRAM_HEADER_COUNT_DIFFERENCE = HEADER_CONSISTENCY.first,
    SECTION_HEADER_COUNT_DIFFERENCE,
    CLASS_DISAGREES,
    DATA_DISAGREES,
    IDENT_VERSION_NOT_CURRENT,
    PAD_ALL_ZERO,
    VERSION_NOT_CURRENT,
    PHOFF_NOT_STANDARD,
    SHOFF_BEFORE_PHOFF,
    DATA_HIDDEN_BEFORE_PHDRS,
    EHSIZE_NOT_STANDARD,
    CONSISTENCY_END,
};
// Adding or dropping a name without resizing the range stops the build here, but two swapped names
// would pass.
static_assert(CONSISTENCY_END == HEADER_CONSISTENCY.end());

// A count that was cut short is 0 here: unlike the header values, no byte is
// rebuilt. The difference is taken in single precision.
float count_difference(const elf::PartialU16& declared, std::size_t read) {
    // Both counts are converted before the subtraction, so the result can go below zero: 3
    // declared and 5 read give -2, where unsigned integers would wrap.
    return feature_value(declared.value_or_zero()) - feature_value(read);
}

// The ELF header's size for the word size, which serves both as the expected e_ehsize and as the
// expected e_phoff, for a table that follows the header directly.
std::uint64_t standard_header_size(WordSize word_size) { return word_size == WordSize::Bits32 ? 52 : 64; }

// A class value that is neither of the two named ones matches no word size and so counts as a
// disagreement.
bool class_names_word_size(ElfClass elf_class, WordSize word_size) {
    return (elf_class == ElfClass::Class32 && word_size == WordSize::Bits32) ||
           (elf_class == ElfClass::Class64 && word_size == WordSize::Bits64);
}

bool data_names_byte_order(ElfData data, ByteOrder byte_order) {
    return (data == ElfData::LittleEndianData && byte_order == ByteOrder::Little) ||
           (data == ElfData::BigEndianData && byte_order == ByteOrder::Big);
}

// A program-header table placed after a gap leaves room for bytes that no
// structure describes; an entry starting inside that gap points at them.
bool data_hidden_before_program_headers(const FileHeader& header, std::span<const ProgramHeaderEntry> segments,
                                        std::span<const SectionHeaderEntry> sections) {
    const std::uint64_t gap_start = standard_header_size(header.word_size);
    const std::uint64_t gap_end = header.e_phoff;
    if (gap_end == gap_start) {
        return false;
    }
    // The range is half-open: a 64-bit file with e_phoff 4096 has a gap from 64 to 4095, so an
    // entry at offset 64 counts and one at 0 or 4096 does not. With e_phoff below the header size
    // nothing can lie in it. Only where an entry starts matters, not how far it reaches.
    const auto in_gap = [&](std::uint64_t offset) { return gap_start <= offset && offset < gap_end; };
    return std::any_of(segments.begin(), segments.end(),
                       [&](const ProgramHeaderEntry& s) { return in_gap(s.p_offset); }) ||
           std::any_of(sections.begin(), sections.end(),
                       [&](const SectionHeaderEntry& s) { return in_gap(s.sh_offset); });
}

bool all_zero(const std::uint8_t (&pad)[7]) {
    return std::all_of(std::begin(pad), std::end(pad), [](std::uint8_t b) { return b == 0; });
}

}  // namespace

void write_program_header_count_difference(StructuralFeatures& features, const elf::FileHeader& header,
                                           std::size_t segments_read) {
    features.set(PROGRAM_HEADER_COUNT_DIFFERENCE, count_difference(header.e_phnum, segments_read));
}

void write_section_header_count_difference(StructuralFeatures& features, const elf::FileHeader& header,
                                           std::size_t sections_read) {
    features.set(SECTION_HEADER_COUNT_DIFFERENCE, count_difference(header.e_shnum, sections_read));
}

void write_header_consistency_values(StructuralFeatures& features, const FileHeader& header,
                                     std::span<const ProgramHeaderEntry> segments,
                                     std::span<const SectionHeaderEntry> sections, std::uint64_t structures_end) {
    const std::uint64_t standard = standard_header_size(header.word_size);
    features.set(CLASS_DISAGREES, feature_flag(!class_names_word_size(header.ident.elf_class, header.word_size)));
    features.set(DATA_DISAGREES, feature_flag(!data_names_byte_order(header.ident.data, header.byte_order)));
    features.set(IDENT_VERSION_NOT_CURRENT, feature_flag(header.ident.version_not_current));
    // Set in the ordinary case, all pad bytes zero (index 15 tells the opposite).
    features.set(PAD_ALL_ZERO, feature_flag(all_zero(header.ident.pad)));
    features.set(VERSION_NOT_CURRENT, feature_flag(header.e_version_not_current));
    features.set(PHOFF_NOT_STANDARD, feature_flag(header.e_phoff != standard));
    // A file with no section header table has e_shoff 0, so the flag is also set there whenever
    // e_phoff is not 0.
    features.set(SHOFF_BEFORE_PHOFF, feature_flag(header.e_shoff < header.e_phoff));
    features.set(DATA_HIDDEN_BEFORE_PHDRS,
                 feature_flag(data_hidden_before_program_headers(header, segments, sections)));
    features.set(EHSIZE_NOT_STANDARD, feature_flag(header.e_ehsize != standard));
    // An end past the file's length sets this flag too; only write_trailing_data_size insists that
    // the end lies within the file.
    features.set(DATA_AFTER_STRUCTURES.first, feature_flag(structures_end != header.bytes.size()));
}

void write_trailing_data_size(StructuralFeatures& features, const FileHeader& header, std::uint64_t structures_end) {
    // An end past the length would wrap into a huge count.
    check(structures_end <= header.bytes.size(), "assertion failed: structures_end <= bytes.len()");
    // The subtraction is done in integers, before the conversion: 1000 bytes with structures
    // ending at 960 give 40.
    features.set(BYTES_AFTER_STRUCTURES.first, feature_value(header.bytes.size() - structures_end));
}

}  // namespace quorelfxp::structural
