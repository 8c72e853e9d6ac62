// Values that describe the segments read: per-segment type one-hot, flags and
// alignment of the first 16, statistics over all, and two alignment flags.
#pragma once

#include <span>

#include "elf/table_entries.h"
#include "structural/structural_features.h"

namespace quorelfxp::structural {

// Indices 31-282.
void write_segment_values(StructuralFeatures& features, std::span<const elf::ProgramHeaderEntry> segments);

// Indices 332 and 333.
void write_segment_alignment_values(StructuralFeatures& features,
                                    std::span<const elf::ProgramHeaderEntry> segments);

}  // namespace quorelfxp::structural
