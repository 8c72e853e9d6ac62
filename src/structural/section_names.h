// The name of every section read, looked up in the section-name string table,
// or the reason it has none; and the 38 section-name counts.
#pragma once

#include <cstdint>
#include <span>

#include "elf/file_header.h"
#include "elf/table_entries.h"
#include "structural/structural_features.h"
#include "support/alloc.h"
#include "support/bytes.h"
#include "support/result.h"

namespace quorelfxp::structural {

enum class SectionNameError : std::uint8_t {
    NameTableIndexCutShort,
    NameTableIndexOutOfRange,
    NameTableOutOfBuffer,
    NameOffsetOutOfTable,
    NameNotTerminated,
};

// A name is a view into the file's bytes, without its terminating NUL.
using SectionNameResult = Result<Bytes, SectionNameError>;

// One result per section read, in table order.
using SectionNames = Vec<SectionNameResult>;

SectionNames read_section_names(const elf::FileHeader& header,
                                std::span<const elf::SectionHeaderEntry> sections);

// Indices 283-320.
void write_section_name_counts(StructuralFeatures& features, const SectionNames& section_names);

}  // namespace quorelfxp::structural
