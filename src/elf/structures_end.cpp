#include "elf/structures_end.h"

#include <algorithm>

#include "elf/table_entries.h"
#include "support/bytes.h"

namespace quorelfxp::elf {

namespace {

// The header candidate is 52 bytes for both word sizes; the values that the
// model was trained on were computed this way.
constexpr std::uint64_t HEADER_CANDIDATE = 52;

// An extent counts only when it ends within the buffer; one that runs past
// the end is left out, not cut.
void extend_running_end(std::uint64_t& running_end, std::uint64_t offset, std::uint64_t size,
                        std::uint64_t length) {
    const std::uint64_t end = saturating_add(offset, size);
    if (end <= length && end >= running_end) {
        running_end = end;
    }
}

}  // namespace

std::uint64_t elf_structures_end(const FileHeader& header) {
    const std::uint64_t length = header.bytes.size();

    // A table's own end is cut at the buffer length, unlike segment and
    // section extents.
    const std::uint64_t section_table_size =
        saturating_mul(header.e_shnum.value_or_zero(), header.e_shentsize.value_or_zero());
    const std::uint64_t section_table_end =
        std::min(saturating_add(header.e_shoff, section_table_size), length);
    if (section_table_size != 0 && section_table_end == length) {
        return length;
    }

    const std::uint64_t program_table_size =
        saturating_mul(header.e_phnum.value_or_zero(), header.e_phentsize);
    const std::uint64_t program_table_end =
        std::min(saturating_add(header.e_phoff, program_table_size), length);

    std::uint64_t segments_end = 0;
    for (const ProgramHeaderEntry& segment : read_program_header_entries(header)) {
        extend_running_end(segments_end, segment.p_offset, segment.p_filesz, length);
    }

    std::uint64_t sections_end = 0;
    for (const SectionHeaderEntry& section : read_section_header_entries(header)) {
        if (section.type_category == SECTION_TYPE_NOBITS) {
            continue;
        }
        extend_running_end(sections_end, section.sh_offset, section.sh_size, length);
    }

    std::uint64_t end = std::min(length, HEADER_CANDIDATE);
    end = std::max(end, segments_end);
    end = std::max(end, sections_end);
    if (program_table_size != 0) {
        end = std::max(end, program_table_end);
    }
    if (section_table_size != 0) {
        end = std::max(end, section_table_end);
    }
    return std::min(end, length);
}

}  // namespace quorelfxp::elf
