// How well the header agrees with itself, with the tables actually read and
// with the file's length.
#pragma once

#include <cstddef>
#include <span>

#include "elf/file_header.h"
#include "elf/table_entries.h"
#include "structural/structural_features.h"

namespace quorelfxp::structural {

// Index 321: e_phnum minus the segments read (negative when the walk read more).
void write_program_header_count_difference(StructuralFeatures& features, const elf::FileHeader& header,
                                           std::size_t segments_read);
// Index 322: e_shnum minus the sections read.
void write_section_header_count_difference(StructuralFeatures& features, const elf::FileHeader& header,
                                           std::size_t sections_read);

// Indices 323-331 and 334.
void write_header_consistency_values(StructuralFeatures& features, const elf::FileHeader& header,
                                     std::span<const elf::ProgramHeaderEntry> segments,
                                     std::span<const elf::SectionHeaderEntry> sections);

// Index 618: the number of bytes after the ELF structures.
void write_trailing_data_size(StructuralFeatures& features, const elf::FileHeader& header);

}  // namespace quorelfxp::structural
