#include "structural/executable_byte_histogram.h"

namespace quorelfxp::structural {

// Not computed yet: these values stay NaN.
void write_executable_byte_histogram(StructuralFeatures&, std::span<const elf::SectionHeaderEntry>,
                                     const elf::FileHeader&) {}

}  // namespace quorelfxp::structural
