/*
 * Checks the flags at indexes 335 to 361, one for each well-known section name, which become 1.0
 * when a section of that name has a type other than the expected one. Sections builds matching
 * lists of table entries and name results from plain name and type pairs, and expect_anomalies
 * runs the writer on them and compares the whole block. The last test calls the check for a single
 * name directly, with lists of unequal length.
 */
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "elf/table_entries.h"
#include "structural/section_names.h"
#include "structural/section_type_anomalies.h"
#include "structural/structural_features.h"
#include "structural_test_support.h"
#include "support/failure.h"

using namespace quorelfxp;
using namespace quorelfxp::structural;
using namespace quorelfxp::testing;

namespace {

constexpr std::uint32_t SHT_PROGBITS = 1, SHT_SYMTAB = 2, SHT_STRTAB = 3, SHT_DYNAMIC = 6, SHT_NOTE = 7,
                        SHT_NOBITS = 8, SHT_DYNSYM = 11;

struct Named {
    std::string name;
    std::uint32_t sh_type;
};

// Sections with their names, made directly; `readable` false gives every
// section a name error instead.
struct Sections {
    // The three lists run in parallel: entry i and name i describe the same section. The names are
    // views into storage, so they are valid only while this object lives.
    std::vector<std::string> storage;
    Vec<elf::SectionHeaderEntry> entries;
    SectionNames names;

    explicit Sections(const std::vector<Named>& list, bool readable = true) {
        storage.reserve(list.size());
        for (const Named& n : list) {
            storage.push_back(n.name);
            elf::SectionHeaderEntry e{};
            e.sh_type = n.sh_type;
            // The category is derived from the same sh_type, so the entry is consistent whichever
            // of the two fields the check reads.
            e.type_category = elf::section_type_category(n.sh_type);
            entries.push_back(e);
        }
        // Views are taken in a second loop, once storage has its final size. A short string may
        // keep its characters inside the string object, so a view taken before the vector grew
        // could be left pointing at the old place.
        for (const std::string& s : storage) {
            if (readable) {
                names.push_back(SectionNameResult(Bytes(reinterpret_cast<const std::uint8_t*>(s.data()), s.size())));
            } else {
                names.push_back(err(SectionNameError::NameTableIndexOutOfRange));
            }
        }
    }
};

// flagged lists the indexes that must be 1.0; the others in the block must be 0.0. Slots 334 and
// 362 must stay NaN, so a write just outside the block shows.
void expect_anomalies(const Sections& s, const std::set<std::size_t>& flagged) {
    StructuralFeatures v;
    write_section_type_anomalies(v, s.entries, s.names);
    for (std::size_t i = 335; i <= 361; ++i) {
        EXPECT_VALUE(v, i, flagged.count(i) ? 1.0f : 0.0f);
    }
    EXPECT_TRUE(is_nan_value(v, 334));
    EXPECT_TRUE(is_nan_value(v, 362));
}

}  // namespace

TEST(SectionTypeAnomalies, FlagsANamedSectionOfAnotherType) {
    struct Case {
        const char* what;
        std::vector<Named> sections;
        std::set<std::size_t> flagged;
        bool readable = true;
    };
    // A slot is a flag, not a count: one odd .text among two gives 1.0 whichever comes first. The
    // type expected for .dynstr is SHT_DYNAMIC, so SHT_STRTAB raises 343. Names must match
    // exactly, and a section whose name could not be read raises nothing, whatever its type.
    const Case cases[] = {
        {"no sections", {}, {}},
        {".dynstr of type SHT_STRTAB", {{".dynstr", SHT_STRTAB}}, {343}},
        {".dynstr of type SHT_DYNAMIC", {{".dynstr", SHT_DYNAMIC}}, {}},
        {".bss of type SHT_NOBITS", {{".bss", SHT_NOBITS}}, {}},
        {".bss of type SHT_PROGBITS", {{".bss", SHT_PROGBITS}}, {335}},
        {"two .text, the odd one last", {{".text", SHT_PROGBITS}, {".text", SHT_NOBITS}}, {361}},
        {"two .text, the odd one first", {{".text", SHT_NOBITS}, {".text", SHT_PROGBITS}}, {361}},
        {".text of sh_type 12 (category 44)", {{".text", 12}}, {361}},
        {".text of sh_type 0x70000001 (category 34)", {{".text", 0x70000001u}}, {361}},
        {".symtab and .dynsym of their types", {{".symtab", SHT_SYMTAB}, {".dynsym", SHT_DYNSYM}}, {}},
        {".note.GNU-stack of type SHT_PROGBITS", {{".note.GNU-stack", SHT_PROGBITS}}, {}},
        {".note.GNU-stack of type SHT_NOTE", {{".note.GNU-stack", SHT_NOTE}}, {354}},
        {"names that differ in case or length", {{".TEXT", SHT_NOBITS}, {".text.hot", SHT_NOBITS}, {".bs", 0}}, {}},
        {"unreadable names", {{".text", SHT_NOBITS}, {".bss", SHT_PROGBITS}, {".dynstr", SHT_STRTAB}}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expect_anomalies(Sections(c.sections, c.readable), c.flagged);
    }
}

// Each name with the type it is expected to have raises nothing; with any
// other type it raises its own value only.
TEST(SectionTypeAnomalies, EachNameHasItsExpectedType) {
    struct Row {
        std::size_t index;
        const char* name;
        std::uint32_t expected_type;
    };
    const Row rows[] = {
        {335, ".bss", SHT_NOBITS},       {336, ".comment", SHT_PROGBITS}, {337, ".ctors", SHT_PROGBITS},
        {338, ".data", SHT_PROGBITS},    {339, ".data1", SHT_PROGBITS},   {340, ".debug", SHT_PROGBITS},
        {341, ".dtors", SHT_PROGBITS},   {342, ".dynamic", SHT_DYNAMIC},  {343, ".dynstr", SHT_DYNAMIC},
        {344, ".dynsym", SHT_DYNSYM},    {345, ".fini", SHT_PROGBITS},    {346, ".got", SHT_PROGBITS},
        {347, ".hash", 5},               {348, ".init", SHT_PROGBITS},    {349, ".interp", SHT_PROGBITS},
        {350, ".line", SHT_PROGBITS},    {351, ".note", SHT_NOTE},        {352, ".note.ABI-tag", SHT_NOTE},
        {353, ".note.gnu.build-id", SHT_NOTE}, {354, ".note.GNU-stack", SHT_PROGBITS},
        {355, ".plt", SHT_PROGBITS},     {356, ".rodata", SHT_PROGBITS},  {357, ".rodata1", SHT_PROGBITS},
        {358, ".shstrtab", SHT_STRTAB},  {359, ".strtab", SHT_STRTAB},    {360, ".symtab", SHT_SYMTAB},
        {361, ".text", SHT_PROGBITS},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        expect_anomalies(Sections({{r.name, r.expected_type}}), {});
        // Picks a type sure to differ from the expected one: .bss (8) is tried as SHT_PROGBITS and
        // .text (1) as SHT_NOBITS.
        const std::uint32_t other = r.expected_type == SHT_PROGBITS ? SHT_NOBITS : SHT_PROGBITS;
        // The odd section comes first and a correct one follows, so the flag must survive a later
        // match.
        expect_anomalies(Sections({{r.name, other}, {r.name, r.expected_type}}), {r.index});
    }
}

TEST(SectionTypeAnomalies, NameResultsMustMatchTheSections) {
    Sections s({{".text", SHT_PROGBITS}, {".bss", SHT_NOBITS}});
    // Leaves two sections with one name result. The call must throw although .text, the name it
    // asks about, still has its result, because results are paired with sections by position.
    s.names.pop_back();
    StructuralFeatures v;
    EXPECT_THROW(section_type_anomaly(v, s.entries, s.names, 361, ".text", 1), InternalFailure);
}
