#include "structural/consistency_values.h"

namespace quorelfxp::structural {

namespace {

constexpr std::size_t PROGRAM_HEADER_COUNT_DIFFERENCE = 321;
constexpr std::size_t SECTION_HEADER_COUNT_DIFFERENCE = 322;

// A count that was cut short is 0 here: unlike the header values, no byte is
// rebuilt. The difference is taken in single precision.
float count_difference(const elf::PartialU16& declared, std::size_t read) {
    return feature_value(declared.value_or_zero()) - feature_value(read);
}

}  // namespace

void write_program_header_count_difference(StructuralFeatures& features, const elf::FileHeader& header,
                                           std::size_t segments_read) {
    features.set(PROGRAM_HEADER_COUNT_DIFFERENCE, count_difference(header.e_phnum, segments_read));
}

void write_section_header_count_difference(StructuralFeatures& features, const elf::FileHeader& header,
                                           std::size_t sections_read) {
    features.set(SECTION_HEADER_COUNT_DIFFERENCE, count_difference(header.e_shnum, sections_read));
}

// Not computed yet: these values stay NaN.
void write_header_consistency_values(StructuralFeatures&, const elf::FileHeader&,
                                     std::span<const elf::ProgramHeaderEntry>,
                                     std::span<const elf::SectionHeaderEntry>) {}

// Not computed yet: this value stays NaN.
void write_trailing_data_size(StructuralFeatures&, const elf::FileHeader&) {}

}  // namespace quorelfxp::structural
