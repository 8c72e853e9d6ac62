#include "structural/section_names.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "structural/structural_layout.h"

namespace quorelfxp::structural {

namespace {

SectionNames every_section_gets(SectionNameError error, std::size_t count) {
    return SectionNames(count, SectionNameResult(err(error)));
}

bool same_bytes(Bytes bytes, std::string_view text) {
    return bytes.size() == text.size() &&
           (text.empty() || std::memcmp(bytes.data(), text.data(), text.size()) == 0);
}

bool has_prefix(const SectionNameResult& result, std::string_view prefix) {
    return result.is_ok() && result.value().size() >= prefix.size() &&
           same_bytes(result.value().first(prefix.size()), prefix);
}

}  // namespace

SectionNames read_section_names(const elf::FileHeader& header,
                                std::span<const elf::SectionHeaderEntry> sections) {
    // The name table is decided once; its three failures hold for every section.
    if (!header.e_shstrndx.complete) {
        return every_section_gets(SectionNameError::NameTableIndexCutShort, sections.size());
    }
    // A plain position in the list of sections read: neither SHN_UNDEF nor
    // SHN_XINDEX means anything special here.
    const std::size_t k = header.e_shstrndx.value;
    if (k >= sections.size()) {
        return every_section_gets(SectionNameError::NameTableIndexOutOfRange, sections.size());
    }
    // The table section's own type and flags are not looked at.
    const elf::SectionHeaderEntry& table_section = sections[k];
    const std::uint64_t start = table_section.sh_offset;
    const std::uint64_t end = std::min<std::uint64_t>(
        saturating_add(table_section.sh_offset, table_section.sh_size), header.bytes.size());
    if (end <= start) {
        return every_section_gets(SectionNameError::NameTableOutOfBuffer, sections.size());
    }
    const Bytes table = header.bytes.subspan(static_cast<std::size_t>(start),
                                             static_cast<std::size_t>(end - start));

    // Each name runs from its offset to the first NUL at or after it. Taking
    // the offsets in ascending order, that NUL can only move forwards, so one
    // sweep finds every name and no byte of the table is searched twice: many
    // sections pointing into a long run without NUL cost no more than one.
    Vec<std::size_t> by_offset(sections.size());
    for (std::size_t i = 0; i < by_offset.size(); ++i) {
        by_offset[i] = i;
    }
    std::sort(by_offset.begin(), by_offset.end(), [&](std::size_t a, std::size_t b) {
        return sections[a].sh_name < sections[b].sh_name;
    });

    SectionNames names(sections.size(), SectionNameResult(err(SectionNameError::NameNotTerminated)));
    std::size_t nul = 0;  // the first NUL at or after the last offset searched
    bool nul_known = false;
    bool nul_left = true;  // false once a search found no NUL up to the table's end
    for (const std::size_t i : by_offset) {
        const std::size_t offset = sections[i].sh_name;
        // A name must begin before the table's last byte, even when that byte is NUL.
        if (offset >= table.size() - 1) {
            names[i] = err(SectionNameError::NameOffsetOutOfTable);
            continue;
        }
        if (!nul_left) {
            continue;  // stays NameNotTerminated
        }
        if (!nul_known || nul < offset) {
            const void* found = std::memchr(table.data() + offset, 0, table.size() - offset);
            if (found == nullptr) {
                nul_left = false;
                continue;
            }
            nul = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - table.data());
            nul_known = true;
        }
        names[i] = SectionNameResult(table.subspan(offset, nul - offset));
    }
    return names;
}

bool is_named(const SectionNameResult& result, std::string_view name) {
    return result.is_ok() && same_bytes(result.value(), name);
}

void count_entries_named(StructuralFeatures& features, const SectionNames& section_names,
                         std::size_t index, std::string_view name) {
    std::uint64_t count = 0;
    for (const SectionNameResult& result : section_names) {
        count += is_named(result, name) ? 1 : 0;
    }
    features.set(index, feature_value(count));
}

void count_other_entries_prefixed(StructuralFeatures& features, const SectionNames& section_names,
                                  std::size_t index, std::string_view prefix,
                                  std::span<const std::string_view> excluded) {
    std::uint64_t count = 0;
    for (const SectionNameResult& result : section_names) {
        if (!has_prefix(result, prefix)) {
            continue;
        }
        const bool is_excluded = std::any_of(excluded.begin(), excluded.end(),
                                             [&](std::string_view name) { return is_named(result, name); });
        count += is_excluded ? 0 : 1;
    }
    features.set(index, feature_value(count));
}

namespace {

// A prefix row counts what its exact rows leave over. The names are compared
// byte for byte as they stand: ".relNAME" and ".relaNAME" are literal names,
// not patterns, and so match no ordinary relocation section.
constexpr std::string_view DATA_EXACT[] = {".data", ".data1"};
constexpr std::string_view FINI_EXACT[] = {".fini"};
constexpr std::string_view GNU_EXACT[] = {".gnu.version", ".gnu.version_d", ".gnu.version_r"};
constexpr std::string_view INIT_EXACT[] = {".init"};
constexpr std::string_view PLT_EXACT[] = {".plt"};

// Rows in index order; row i is written at SECTION_NAME_COUNTS.first + i.
struct NameCountRow {
    std::string_view name;                       // exact name, or the prefix
    std::span<const std::string_view> excluded;  // non-empty only for prefix rows
};

constexpr NameCountRow NAME_COUNT_ROWS[] = {
    {".bss", {}},
    {".comment", {}},
    {".ctors", {}},
    {".data", {}},
    {".data1", {}},
    {".data", DATA_EXACT},
    {".debug", {}},
    {".dtors", {}},
    {".dynamic", {}},
    {".dynstr", {}},
    {".dynsym", {}},
    {".fini", {}},
    {".fini", FINI_EXACT},
    {".gnu.version", {}},
    {".gnu.version_d", {}},
    {".gnu.version_r", {}},
    {".gnu", GNU_EXACT},
    {".got", {}},
    {".hash", {}},
    {".init", {}},
    {".init", INIT_EXACT},
    {".interp", {}},
    {".line", {}},
    {".note", {}},
    {".note.ABI-tag", {}},
    {".note.gnu.build-id", {}},
    {".note.GNU-stack", {}},
    {".note.openbsd.ident", {}},
    {".plt", {}},
    {".plt", PLT_EXACT},
    {".relNAME", {}},
    {".relaNAME", {}},
    {".rodata", {}},
    {".rodata1", {}},
    {".shstrtab", {}},
    {".strtab", {}},
    {".symtab", {}},
    {".text", {}},
};
static_assert(std::size(NAME_COUNT_ROWS) == SECTION_NAME_COUNTS.count);

}  // namespace

void write_section_name_counts(StructuralFeatures& features, const SectionNames& section_names) {
    for (std::size_t i = 0; i < std::size(NAME_COUNT_ROWS); ++i) {
        const NameCountRow& row = NAME_COUNT_ROWS[i];
        const std::size_t index = SECTION_NAME_COUNTS.first + i;
        if (row.excluded.empty()) {
            count_entries_named(features, section_names, index, row.name);
        } else {
            count_other_entries_prefixed(features, section_names, index, row.name, row.excluded);
        }
    }
}

}  // namespace quorelfxp::structural
