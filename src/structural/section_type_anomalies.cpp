#include "structural/section_type_anomalies.h"

namespace quorelfxp::structural {

// Not computed yet: these values stay NaN.
void write_section_type_anomalies(StructuralFeatures&, std::span<const elf::SectionHeaderEntry>,
                                  const SectionNames&) {}

}  // namespace quorelfxp::structural
