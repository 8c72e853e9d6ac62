// Whether a section with a well-known name has another type than expected.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "elf/table_entries.h"
#include "structural/section_names.h"
#include "structural/structural_features.h"

namespace quorelfxp::structural {

// Writes 1.0 at `index` when some section named `name` has a type category
// other than `expected`, else 0.0. Sections without a readable name take part
// in no comparison. `section_names` must hold one result per section.
void section_type_anomaly(StructuralFeatures& features,
                          std::span<const elf::SectionHeaderEntry> sections,
                          const SectionNames& section_names, std::size_t index,
                          std::string_view name, elf::SectionTypeCategory expected);

// SECTION_TYPE_ANOMALIES.
void write_section_type_anomalies(StructuralFeatures& features,
                                  std::span<const elf::SectionHeaderEntry> sections,
                                  const SectionNames& section_names);

}  // namespace quorelfxp::structural
