#include "structural/consistency_values.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <span>

#include "elf/structures_end.h"

namespace quorelfxp::structural {

namespace {

using elf::ByteOrder;
using elf::ElfClass;
using elf::ElfData;
using elf::FileHeader;
using elf::ProgramHeaderEntry;
using elf::SectionHeaderEntry;
using elf::WordSize;

constexpr std::size_t PROGRAM_HEADER_COUNT_DIFFERENCE = 321;
constexpr std::size_t SECTION_HEADER_COUNT_DIFFERENCE = 322;

// A count that was cut short is 0 here: unlike the header values, no byte is
// rebuilt. The difference is taken in single precision.
float count_difference(const elf::PartialU16& declared, std::size_t read) {
    return feature_value(declared.value_or_zero()) - feature_value(read);
}

constexpr std::size_t CLASS_DISAGREES = 323;
constexpr std::size_t DATA_DISAGREES = 324;
constexpr std::size_t IDENT_VERSION_NOT_CURRENT = 325;
constexpr std::size_t PAD_ALL_ZERO = 326;
constexpr std::size_t VERSION_NOT_CURRENT = 327;
constexpr std::size_t PHOFF_NOT_STANDARD = 328;
constexpr std::size_t SHOFF_BEFORE_PHOFF = 329;
constexpr std::size_t DATA_HIDDEN_BEFORE_PHDRS = 330;
constexpr std::size_t EHSIZE_NOT_STANDARD = 331;
constexpr std::size_t DATA_AFTER_STRUCTURES = 334;
constexpr std::size_t BYTES_AFTER_STRUCTURES = 618;

std::uint64_t standard_header_size(WordSize word_size) { return word_size == WordSize::Bits32 ? 52 : 64; }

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
                                     std::span<const SectionHeaderEntry> sections) {
    const std::uint64_t standard = standard_header_size(header.word_size);
    features.set(CLASS_DISAGREES, feature_flag(!class_names_word_size(header.ident.elf_class, header.word_size)));
    features.set(DATA_DISAGREES, feature_flag(!data_names_byte_order(header.ident.data, header.byte_order)));
    features.set(IDENT_VERSION_NOT_CURRENT, feature_flag(header.ident.version_not_current));
    // Set in the ordinary case, all pad bytes zero (index 15 tells the opposite).
    features.set(PAD_ALL_ZERO, feature_flag(all_zero(header.ident.pad)));
    features.set(VERSION_NOT_CURRENT, feature_flag(header.e_version_not_current));
    features.set(PHOFF_NOT_STANDARD, feature_flag(header.e_phoff != standard));
    features.set(SHOFF_BEFORE_PHOFF, feature_flag(header.e_shoff < header.e_phoff));
    features.set(DATA_HIDDEN_BEFORE_PHDRS,
                 feature_flag(data_hidden_before_program_headers(header, segments, sections)));
    features.set(EHSIZE_NOT_STANDARD, feature_flag(header.e_ehsize != standard));
    features.set(DATA_AFTER_STRUCTURES, feature_flag(elf::elf_structures_end(header) != header.bytes.size()));
}

void write_trailing_data_size(StructuralFeatures& features, const FileHeader& header) {
    // The end never exceeds the length, so the difference cannot wrap.
    features.set(BYTES_AFTER_STRUCTURES, feature_value(header.bytes.size() - elf::elf_structures_end(header)));
}

}  // namespace quorelfxp::structural
