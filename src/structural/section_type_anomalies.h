// Whether a section with a well-known name has another type than expected.
#pragma once

#include <span>

#include "elf/table_entries.h"
#include "structural/section_names.h"
#include "structural/structural_features.h"

namespace quorelfxp::structural {

// Indices 335-361.
void write_section_type_anomalies(StructuralFeatures& features,
                                  std::span<const elf::SectionHeaderEntry> sections,
                                  const SectionNames& section_names);

}  // namespace quorelfxp::structural
