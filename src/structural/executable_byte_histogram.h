// The share of each byte value in the executable sections, averaged over them.
#pragma once

#include <cstddef>
#include <span>

#include "elf/file_header.h"
#include "elf/table_entries.h"
#include "structural/structural_features.h"

namespace quorelfxp::structural {

// At most this many executable sections are taken, and at most this many
// bytes of each are counted, whatever the section headers say.
inline constexpr std::size_t HISTOGRAM_MAX_SECTIONS = 64;
inline constexpr std::uint64_t HISTOGRAM_MAX_BYTES_PER_SECTION = 65536;

// EXECUTABLE_BYTE_HISTOGRAM, from the sections read and the file's bytes. Never fails.
void write_executable_byte_histogram(StructuralFeatures& features,
                                     std::span<const elf::SectionHeaderEntry> sections,
                                     const elf::FileHeader& header);

}  // namespace quorelfxp::structural
