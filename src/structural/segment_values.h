// Values that describe the segments read: per-segment type one-hot, flags and
// alignment of the first 16, statistics over all, and two alignment flags.
#pragma once

#include <span>

#include "elf/table_entries.h"
#include "structural/structural_features.h"

namespace quorelfxp::structural {

// SEGMENT_TYPE_ONE_HOT, SEGMENT_FLAGS, SEGMENT_ALIGN_BELOW_2 and SEGMENT_STATISTICS.
void write_segment_values(StructuralFeatures& features, std::span<const elf::ProgramHeaderEntry> segments);

// SEGMENT_ALIGNMENT.
void write_segment_alignment_values(StructuralFeatures& features,
                                    std::span<const elf::ProgramHeaderEntry> segments);

}  // namespace quorelfxp::structural
