// The share of each byte value in the executable sections, averaged over them.
#pragma once

#include <span>

#include "elf/file_header.h"
#include "elf/table_entries.h"
#include "structural/structural_features.h"

namespace quorelfxp::structural {

// Indices 362-617, from the sections read and the file's bytes.
void write_executable_byte_histogram(StructuralFeatures& features,
                                     std::span<const elf::SectionHeaderEntry> sections,
                                     const elf::FileHeader& header);

}  // namespace quorelfxp::structural
