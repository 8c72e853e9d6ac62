#include "structural/section_type_anomalies.h"

#include <array>

#include "support/failure.h"

namespace quorelfxp::structural {

void section_type_anomaly(StructuralFeatures& features,
                          std::span<const elf::SectionHeaderEntry> sections,
                          const SectionNames& section_names, std::size_t index,
                          std::string_view name, elf::SectionTypeCategory expected) {
    check(sections.size() == section_names.size(),
          "assertion failed: sections.size() == section_names.size()");
    for (std::size_t i = 0; i < sections.size(); ++i) {
        if (is_named(section_names[i], name) && sections[i].type_category != expected) {
            features.set(index, 1.0f);
            return;
        }
    }
    features.set(index, 0.0f);
}

namespace {

struct AnomalyRow {
    std::size_t index;
    std::string_view name;
    elf::SectionTypeCategory expected;
};

constexpr elf::SectionTypeCategory PROGBITS = 1;
constexpr elf::SectionTypeCategory SYMTAB = 2;
constexpr elf::SectionTypeCategory STRTAB = 3;
constexpr elf::SectionTypeCategory HASH = 5;
constexpr elf::SectionTypeCategory DYNAMIC = 6;
constexpr elf::SectionTypeCategory NOTE = 7;
constexpr elf::SectionTypeCategory NOBITS = 8;
constexpr elf::SectionTypeCategory DYNSYM = 11;

constexpr std::array<AnomalyRow, 27> ANOMALY_ROWS{{
    {335, ".bss", NOBITS},
    {336, ".comment", PROGBITS},
    {337, ".ctors", PROGBITS},
    {338, ".data", PROGBITS},
    {339, ".data1", PROGBITS},
    {340, ".debug", PROGBITS},
    {341, ".dtors", PROGBITS},
    {342, ".dynamic", DYNAMIC},
    // The model was trained with .dynstr expected as SHT_DYNAMIC, so an
    // ordinary SHT_STRTAB .dynstr reads as an anomaly; keep it so.
    {343, ".dynstr", DYNAMIC},
    {344, ".dynsym", DYNSYM},
    {345, ".fini", PROGBITS},
    {346, ".got", PROGBITS},
    {347, ".hash", HASH},
    {348, ".init", PROGBITS},
    {349, ".interp", PROGBITS},
    {350, ".line", PROGBITS},
    {351, ".note", NOTE},
    {352, ".note.ABI-tag", NOTE},
    {353, ".note.gnu.build-id", NOTE},
    {354, ".note.GNU-stack", PROGBITS},
    {355, ".plt", PROGBITS},
    {356, ".rodata", PROGBITS},
    {357, ".rodata1", PROGBITS},
    {358, ".shstrtab", STRTAB},
    {359, ".strtab", STRTAB},
    {360, ".symtab", SYMTAB},
    {361, ".text", PROGBITS},
}};

}  // namespace

void write_section_type_anomalies(StructuralFeatures& features,
                                  std::span<const elf::SectionHeaderEntry> sections,
                                  const SectionNames& section_names) {
    for (const AnomalyRow& row : ANOMALY_ROWS) {
        section_type_anomaly(features, sections, section_names, row.index, row.name, row.expected);
    }
}

}  // namespace quorelfxp::structural
