// How well the header agrees with itself, with the tables actually read and
// with the file's length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "elf/file_header.h"
#include "elf/table_entries.h"
#include "structural/structural_features.h"

namespace quorelfxp::structural {

// The first value of HEADER_CONSISTENCY: e_phnum minus the segments read
// (negative when the walk read more).
void write_program_header_count_difference(StructuralFeatures& features, const elf::FileHeader& header,
                                           std::size_t segments_read);
// The second: e_shnum minus the sections read.
void write_section_header_count_difference(StructuralFeatures& features, const elf::FileHeader& header,
                                           std::size_t sections_read);

// The rest of HEADER_CONSISTENCY, and DATA_AFTER_STRUCTURES. `structures_end`
// is the file's `elf_structures_end`, here and below.
void write_header_consistency_values(StructuralFeatures& features, const elf::FileHeader& header,
                                     std::span<const elf::ProgramHeaderEntry> segments,
                                     std::span<const elf::SectionHeaderEntry> sections,
                                     std::uint64_t structures_end);

// BYTES_AFTER_STRUCTURES: the number of bytes after the ELF structures.
void write_trailing_data_size(StructuralFeatures& features, const elf::FileHeader& header,
                              std::uint64_t structures_end);

}  // namespace quorelfxp::structural
