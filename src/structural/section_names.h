// The name of every section read, looked up in the section-name string table,
// or the reason it has none; and the 38 section-name counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "elf/file_header.h"
#include "elf/table_entries.h"
#include "structural/structural_features.h"
#include "support/alloc.h"
#include "support/bytes.h"
#include "support/result.h"

namespace quorelfxp::structural {

enum class SectionNameError : std::uint8_t {
    NameTableIndexCutShort,    // the buffer ended inside or before e_shstrndx
    NameTableIndexOutOfRange,  // e_shstrndx >= number of sections read
    NameTableOutOfBuffer,      // the name table, cut at the end of the buffer, is empty
    NameOffsetOutOfTable,      // sh_name >= name table length - 1
    NameNotTerminated,         // no NUL between sh_name and the end of the name table
};

// A name is a view into the file's bytes, without its terminating NUL.
using SectionNameResult = Result<Bytes, SectionNameError>;

// One result per section read, in table order.
using SectionNames = Vec<SectionNameResult>;

// Never fails and copies nothing; each NUL search is bounded by the name table.
SectionNames read_section_names(const elf::FileHeader& header,
                                std::span<const elf::SectionHeaderEntry> sections);

// Exact, case-sensitive comparison of the whole name; an error matches nothing.
bool is_named(const SectionNameResult& result, std::string_view name);

// Writes at `index` how many results are a name equal to `name`.
void count_entries_named(StructuralFeatures& features, const SectionNames& section_names,
                         std::size_t index, std::string_view name);

// Writes at `index` how many results are a name that begins with `prefix` and
// equals none of `excluded`.
void count_other_entries_prefixed(StructuralFeatures& features, const SectionNames& section_names,
                                  std::size_t index, std::string_view prefix,
                                  std::span<const std::string_view> excluded);

// SECTION_NAME_COUNTS.
void write_section_name_counts(StructuralFeatures& features, const SectionNames& section_names);

}  // namespace quorelfxp::structural
