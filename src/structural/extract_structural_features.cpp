/*
 * Turns one parsed ELF header into a complete feature vector. The program and section header
 * entries are read first, because the count differences and later blocks need them; the section
 * names are then resolved from those same sections, so names and sections stay index for index.
 * Each writer receives the one shared vector and fills in its part.
 */
#include "elf/table_entries.h"
#include "structural/consistency_values.h"
#include "structural/executable_byte_histogram.h"
#include "structural/header_values.h"
#include "structural/section_names.h"
#include "structural/section_type_anomalies.h"
#include "structural/segment_values.h"
#include "structural/structural_features.h"

namespace quorelfxp::structural {

// The order of the steps is fixed; each block writes only its own indices.
StructuralFeatures extract_structural_features(const elf::FileHeader& header, std::uint64_t structures_end) {
    // Every value starts as the not-available marker, so an index that a writer skips, such as the
    // statistics of a file without segments, keeps it.
    StructuralFeatures features;

    const Vec<elf::ProgramHeaderEntry> segments = elf::read_program_header_entries(header);
    write_program_header_count_difference(features, header, segments.size());

    const Vec<elf::SectionHeaderEntry> sections = elf::read_section_header_entries(header);
    write_section_header_count_difference(features, header, sections.size());

    // Read once; the name counts and the type anomalies both use them.
    const SectionNames section_names = read_section_names(header, sections);

    write_header_values(features, header);
    write_segment_values(features, segments);
    write_section_name_counts(features, section_names);
    write_header_consistency_values(features, header, segments, sections, structures_end);
    write_segment_alignment_values(features, segments);
    write_section_type_anomalies(features, sections, section_names);
    write_executable_byte_histogram(features, sections, header);
    write_trailing_data_size(features, header, structures_end);
    return features;
}

}  // namespace quorelfxp::structural
