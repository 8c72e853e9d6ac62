/*
 * Flags well-known section names that appear with an unexpected type. A table pairs each name with
 * one expected type category, and every row scans all sections, matching by the resolved name and
 * comparing the category. The row's position fixes the feature index, so the table's order is part
 * of the output layout. Each row always writes 0.0 or 1.0, also when the file has no sections.
 */
#include "structural/section_type_anomalies.h"

#include <iterator>

#include "structural/structural_layout.h"
#include "support/failure.h"

namespace quorelfxp::structural {

void section_type_anomaly(StructuralFeatures& features,
                          std::span<const elf::SectionHeaderEntry> sections,
                          const SectionNames& section_names, std::size_t index,
                          std::string_view name, elf::SectionTypeCategory expected) {
    // The loop uses one index for both lists, so a shorter name list would be read past its end.
    check(sections.size() == section_names.size(),
          "assertion failed: sections.size() == section_names.size()");
    for (std::size_t i = 0; i < sections.size(); ++i) {
        // One deviating section is enough, even if others of the same name are as expected: two
        // .text sections, one PROGBITS and one NOBITS, give 1.0. A name that does not occur gives
        // 0.0, the same as one with the right type.
        if (is_named(section_names[i], name) && sections[i].type_category != expected) {
            features.set(index, 1.0f);
            return;
        }
    }
    features.set(index, 0.0f);
}

namespace {

// Rows in index order; row i is written at SECTION_TYPE_ANOMALIES.first + i.
struct AnomalyRow {
    std::string_view name;
    elf::SectionTypeCategory expected;
};

using elf::SECTION_TYPE_DYNAMIC;
using elf::SECTION_TYPE_DYNSYM;
using elf::SECTION_TYPE_HASH;
using elf::SECTION_TYPE_NOBITS;
using elf::SECTION_TYPE_NOTE;
using elf::SECTION_TYPE_PROGBITS;
using elf::SECTION_TYPE_STRTAB;
using elf::SECTION_TYPE_SYMTAB;

// A name may appear only once per row, but files may repeat it; new rows belong where their
// feature index lies, since inserting one moves all those after it.
constexpr AnomalyRow ANOMALY_ROWS[] = {
    {".bss", SECTION_TYPE_NOBITS},
    {".comment", SECTION_TYPE_PROGBITS},
    {".ctors", SECTION_TYPE_PROGBITS},
    {".data", SECTION_TYPE_PROGBITS},
    {".data1", SECTION_TYPE_PROGBITS},
    {".debug", SECTION_TYPE_PROGBITS},
    {".dtors", SECTION_TYPE_PROGBITS},
    {".dynamic", SECTION_TYPE_DYNAMIC},
    // The model was trained with .dynstr expected as SHT_DYNAMIC, so an
    // ordinary SHT_STRTAB .dynstr reads as an anomaly; keep it so.
    {".dynstr", SECTION_TYPE_DYNAMIC},
    {".dynsym", SECTION_TYPE_DYNSYM},
    {".fini", SECTION_TYPE_PROGBITS},
    {".got", SECTION_TYPE_PROGBITS},
    {".hash", SECTION_TYPE_HASH},
    {".init", SECTION_TYPE_PROGBITS},
    {".interp", SECTION_TYPE_PROGBITS},
    {".line", SECTION_TYPE_PROGBITS},
    {".note", SECTION_TYPE_NOTE},
    {".note.ABI-tag", SECTION_TYPE_NOTE},
    {".note.gnu.build-id", SECTION_TYPE_NOTE},
    {".note.GNU-stack", SECTION_TYPE_PROGBITS},
    {".plt", SECTION_TYPE_PROGBITS},
    {".rodata", SECTION_TYPE_PROGBITS},
    {".rodata1", SECTION_TYPE_PROGBITS},
    {".shstrtab", SECTION_TYPE_STRTAB},
    {".strtab", SECTION_TYPE_STRTAB},
    {".symtab", SECTION_TYPE_SYMTAB},
    {".text", SECTION_TYPE_PROGBITS},
};
static_assert(std::size(ANOMALY_ROWS) == SECTION_TYPE_ANOMALIES.count);

}  // namespace

void write_section_type_anomalies(StructuralFeatures& features,
                                  std::span<const elf::SectionHeaderEntry> sections,
                                  const SectionNames& section_names) {
    for (std::size_t i = 0; i < std::size(ANOMALY_ROWS); ++i) {
        const AnomalyRow& row = ANOMALY_ROWS[i];
        section_type_anomaly(features, sections, section_names, SECTION_TYPE_ANOMALIES.first + i, row.name,
                             row.expected);
    }
}

}  // namespace quorelfxp::structural
