#include "structural/section_names.h"

namespace quorelfxp::structural {

// Not read yet: no section has a name result.
SectionNames read_section_names(const elf::FileHeader&, std::span<const elf::SectionHeaderEntry>) {
    return SectionNames();
}

// Not computed yet: these values stay NaN.
void write_section_name_counts(StructuralFeatures&, const SectionNames&) {}

}  // namespace quorelfxp::structural
