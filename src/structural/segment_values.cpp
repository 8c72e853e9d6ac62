#include "structural/segment_values.h"

namespace quorelfxp::structural {

// Not computed yet: these values stay NaN.
void write_segment_values(StructuralFeatures&, std::span<const elf::ProgramHeaderEntry>) {}

// Not computed yet: these values stay NaN.
void write_segment_alignment_values(StructuralFeatures&, std::span<const elf::ProgramHeaderEntry>) {}

}  // namespace quorelfxp::structural
