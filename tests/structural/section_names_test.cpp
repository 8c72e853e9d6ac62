/*
 * Checks how section names are looked up in the name table and how the names found are counted at
 * indexes 283 to 320. The lookup tests lay out a name table by hand, wrap it in a bare FileHeader
 * with header_over and compare what read_section_names returns, one result per section, either a
 * view into the file or an error. The counting tests skip the lookup and make results straight
 * from text with NameList. In both halves the bytes behind the views must outlive the results.
 */
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "elf/file_header.h"
#include "elf/table_entries.h"
#include "structural/section_names.h"
#include "structural/structural_features.h"
#include "structural_test_support.h"

using namespace quorelfxp;
using namespace quorelfxp::structural;
using namespace quorelfxp::testing;

namespace {

elf::SectionHeaderEntry section(std::uint32_t sh_name, std::uint64_t offset = 0, std::uint64_t size = 0,
                                std::uint32_t sh_type = 1) {
    // Value-initialisation zeroes the fields not set here. The type category is derived from
    // sh_type so that the two agree.
    elf::SectionHeaderEntry s{};
    s.sh_name = sh_name;
    s.sh_type = sh_type;
    s.type_category = elf::section_type_category(sh_type);
    s.sh_offset = offset;
    s.sh_size = size;
    return s;
}

// Fills in just the index of the name table and the file bytes. The header refers to the caller's
// file without owning it, so the file must live as long as the header and the names read through
// it.
elf::FileHeader header_over(const ByteVec& file, elf::PartialU16 shstrndx) {
    elf::FileHeader h{};
    h.e_shstrndx = shstrndx;
    h.bytes = Bytes(file.data(), file.size());
    return h;
}

ByteVec bytes_of(const std::string& s) { return ByteVec(s.begin(), s.end()); }

const char* error_name(SectionNameError e) {
    // The errors start with '#' while shown puts real names in quotes, so a section name cannot be
    // mistaken for an error in a comparison.
    switch (e) {
        case SectionNameError::NameTableIndexCutShort: return "#IndexCutShort";
        case SectionNameError::NameTableIndexOutOfRange: return "#IndexOutOfRange";
        case SectionNameError::NameTableOutOfBuffer: return "#TableOutOfBuffer";
        case SectionNameError::NameOffsetOutOfTable: return "#OffsetOutOfTable";
        case SectionNameError::NameNotTerminated: return "#NotTerminated";
    }
    return "#?";
}

// Names as text in quotes, errors by name, for readable comparisons.
std::vector<std::string> shown(const SectionNames& names) {
    std::vector<std::string> out;
    for (const auto& r : names) {
        if (r.is_ok()) {
            std::string quoted = "'";
            quoted.append(r.value().begin(), r.value().end());
            quoted += '\'';
            out.push_back(quoted);
        } else {
            out.push_back(error_name(r.error()));
        }
    }
    return out;
}

// An index that the end of the file cut off, with kept_len 0 or 1 of its two bytes left.
elf::PartialU16 cut_short(std::uint8_t kept_len) { return elf::PartialU16{false, 0, kept_len, 0x01}; }

}  // namespace

TEST(SectionNames, ReadsNamesAsViewsIntoTheBuffer) {
    // Four bytes before the name table and two after it, so that a view that
    // strays outside the table shows.
    const std::string table = std::string("\0.text\0.shstrtab\0x\0", 19);
    std::string text = "ABCD";
    text += table;
    text += "ZZ";
    const ByteVec file = bytes_of(text);
    const std::uint64_t L = table.size();
    // The table section is SHT_NOBITS: its type is not looked at.
    const std::vector<elf::SectionHeaderEntry> sections = {
        section(0), section(1), section(7, 4, L, 8), section(8), section(17), section(18), section(0xFFFFFFFFu),
    };
    const elf::FileHeader h = header_over(file, elf::PartialU16::of(2));
    const SectionNames names = read_section_names(h, sections);
    // 17 is the last name's start (L - 2); 18 is the final NUL (L - 1),
    // which is rejected although it would be the empty name.
    EXPECT_EQ(shown(names), (std::vector<std::string>{"''", "'.text'", "'.shstrtab'", "'shstrtab'", "'x'",
                                                      "#OffsetOutOfTable", "#OffsetOutOfTable"}));
    // Equal text could come from a copy; equal addresses prove a view. The 4 is where the table
    // starts in the file, so offset 7 must point at file byte 11.
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(names[i].value().data(), file.data() + 4 + sections[i].sh_name) << i;
    }
}

TEST(SectionNames, NameTableDecidedOncePerFile) {
    const ByteVec file = bytes_of(std::string("\0.text\0.data\0", 13));
    struct Case {
        const char* what;
        elf::PartialU16 shstrndx;
        elf::SectionHeaderEntry table;
        const char* expected;
    };
    // With three sections the valid indexes are 0 to 2, so 3 is already out of range, and 0xFFFF
    // is taken as a plain index. In the last row offset + size wraps to 14, so the sum says
    // nothing about where the table lies; the start by itself is beyond the 13 bytes of the file.
    const Case cases[] = {
        {"index cut before its first byte", cut_short(0), section(0, 0, 13), "#IndexCutShort"},
        {"index cut after one byte", cut_short(1), section(0, 0, 13), "#IndexCutShort"},
        {"index equal to the sections read", elf::PartialU16::of(3), section(0, 0, 13), "#IndexOutOfRange"},
        {"SHN_XINDEX with 3 sections", elf::PartialU16::of(0xFFFF), section(0, 0, 13), "#IndexOutOfRange"},
        {"SHN_UNDEF designating a null first section", elf::PartialU16::of(0), section(0, 0, 0),
         "#TableOutOfBuffer"},
        {"table starting at the end of the file", elf::PartialU16::of(0), section(0, 13, 5), "#TableOutOfBuffer"},
        {"table beyond the file", elf::PartialU16::of(0), section(0, 1000, UINT64_MAX), "#TableOutOfBuffer"},
        {"offset near 2^64 with a size that wraps", elf::PartialU16::of(0), section(0, UINT64_MAX - 1, 16),
         "#TableOutOfBuffer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The other two sections have offsets that would be readable in a good table. They must
        // still report the table's error, which is why the expected list repeats it three times.
        const std::vector<elf::SectionHeaderEntry> sections = {c.table, section(1, 0, 13), section(7, 0, 13)};
        EXPECT_EQ(shown(read_section_names(header_over(file, c.shstrndx), sections)),
                  std::vector<std::string>(3, c.expected));
    }
    // SHN_UNDEF has no special meaning: it designates the first section read.
    const std::vector<elf::SectionHeaderEntry> sections = {section(1, 0, 13), section(7)};
    EXPECT_EQ(shown(read_section_names(header_over(file, elf::PartialU16::of(0)), sections)),
              (std::vector<std::string>{"'.text'", "'.data'"}));
    // With no sections even index 0 is out of range, but there is no name to attach the error to,
    // so the result is empty.
    EXPECT_TRUE(read_section_names(header_over(file, elf::PartialU16::of(0)), {}).empty());
}

TEST(SectionNames, TableCutByTheEndOfTheFile) {
    // The table's size runs far past the file, which ends inside ".data".
    const ByteVec file = bytes_of(std::string("junk\0.text\0.da", 14));
    // From offset 4 the file has 10 bytes left, and these act as the table. Offsets 7 and 8 lie in
    // ".da", which has no NUL before the end. Offset 9 is the last byte, so it is rejected as out
    // of the table before a terminator matters.
    const std::vector<elf::SectionHeaderEntry> sections = {
        section(0, 4, UINT64_MAX), section(1), section(7), section(8), section(9),
    };
    EXPECT_EQ(shown(read_section_names(header_over(file, elf::PartialU16::of(0)), sections)),
              (std::vector<std::string>{"''", "'.text'", "#NotTerminated", "#NotTerminated", "#OffsetOutOfTable"}));
}

TEST(SectionNames, SingleNulTableNamesNothing) {
    // The table is the first byte only. A name must start before the table's last byte, so with
    // length 1 not even offset 0 is valid, and the 'A' that follows in the file must not be read
    // as a name.
    const ByteVec file = {0x00, 0x41, 0x00};
    const std::vector<elf::SectionHeaderEntry> sections = {section(0, 0, 1), section(0), section(1)};
    EXPECT_EQ(shown(read_section_names(header_over(file, elf::PartialU16::of(0)), sections)),
              std::vector<std::string>(3, "#OffsetOutOfTable"));
}

// Names are found whatever order the offsets come in, also when many
// sections point into one long run without NUL (which must not cost a search
// through the run for each of them).
TEST(SectionNames, ManySectionsIntoLongNames) {
    constexpr std::size_t RUN = 1 << 20;
    // Layout: a NUL at 0, 'a' from 1 to RUN, a NUL at RUN + 1, then 'b' from RUN + 2 to the end.
    // The table starts at file offset 0, so a name offset is also a file offset.
    ByteVec file(1, 0);
    file.insert(file.end(), RUN, 'a');
    file.push_back(0);
    file.insert(file.end(), RUN, 'b');  // never terminated
    std::vector<elf::SectionHeaderEntry> sections = {section(0, 0, file.size())};
    for (std::uint32_t i = 0; i < 60000; ++i) {
        // The offsets climb in steps of 7919 and start again low after passing the file size of
        // 2097154: i = 264 gives 2090616 and i = 265 gives 1381. The product stays below 2^32, so
        // it does not wrap.
        sections.push_back(section((i * 7919u) % static_cast<std::uint32_t>(file.size())));
    }
    const SectionNames names = read_section_names(header_over(file, elf::PartialU16::of(0)), sections);
    ASSERT_EQ(names.size(), sections.size());
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const std::size_t o = sections[i].sh_name;
        // The branches go in this order because the last byte is also a 'b': it must be reported
        // as out of the table, not as unterminated.
        if (o >= file.size() - 1) {
            ASSERT_EQ(names[i].error(), SectionNameError::NameOffsetOutOfTable) << i;
        } else if (o >= RUN + 2) {
            ASSERT_EQ(names[i].error(), SectionNameError::NameNotTerminated) << i;
        } else {
            ASSERT_TRUE(names[i].is_ok()) << i;
            ASSERT_EQ(names[i].value().data(), file.data() + o) << i;
            // A name runs from o to the NUL at RUN + 1, so o = 1 gives RUN bytes and o = RUN + 1
            // gives an empty name. Offset 0 is a NUL itself and needs its own case.
            ASSERT_EQ(names[i].value().size(), o == 0 ? 0 : RUN + 1 - o) << i;
        }
    }
}

namespace {

// Results made directly from text, for the counting rules.
struct NameList {
    // The results are views of these strings, so they are valid only while this object lives. A
    // temporary NameList passed to expect_counts lasts until that call returns.
    std::vector<std::string> storage;
    SectionNames results;

    explicit NameList(std::vector<std::string> names) : storage(std::move(names)) {
        for (const std::string& s : storage) {
            results.push_back(SectionNameResult(Bytes(reinterpret_cast<const std::uint8_t*>(s.data()), s.size())));
        }
    }
};

// Indexes missing from the map must be exactly 0.0. The slots on either side, 282 and 321, must
// still be NaN, which shows that the counts stay within their block.
void expect_counts(const SectionNames& names, const std::map<std::size_t, float>& nonzero) {
    StructuralFeatures v;
    write_section_name_counts(v, names);
    for (std::size_t i = 283; i <= 320; ++i) {
        const auto it = nonzero.find(i);
        EXPECT_VALUE(v, i, it == nonzero.end() ? 0.0f : it->second);
    }
    EXPECT_TRUE(is_nan_value(v, 282));
    EXPECT_TRUE(is_nan_value(v, 321));
}

}  // namespace

TEST(SectionNameCounts, ExactAndPrefixRules) {
    struct Case {
        std::vector<std::string> names;
        std::map<std::size_t, float> nonzero;
    };
    // An exact name goes to its own row and not to the wider one: .gnu.version counts at 296,
    // while .gnu.hash and .gnu itself count at 299. Matching is case-sensitive and literal, so
    // .relNAME counts but .rel.dyn does not, and .note.gnu.property counts nowhere because .note
    // is no prefix row.
    const Case cases[] = {
        {{}, {}},
        {{".data", ".data1", ".data.rel.ro"}, {{286, 1.0f}, {287, 1.0f}, {288, 1.0f}}},
        {{".gnu.hash", ".gnu", ".gn"}, {{299, 2.0f}}},
        {{".gnu.version"}, {{296, 1.0f}}},
        {{".gnu.version_d", ".gnu.version_r", ".gnu_debuglink"}, {{297, 1.0f}, {298, 1.0f}, {299, 1.0f}}},
        {{".fini_array", ".init_array", ".plt.got"}, {{295, 1.0f}, {303, 1.0f}, {312, 1.0f}}},
        {{".fini", ".init", ".plt"}, {{294, 1.0f}, {302, 1.0f}, {311, 1.0f}}},
        {{".relNAME", ".relaNAME", ".rel.dyn", ".rela.plt", ".relname"}, {{313, 1.0f}, {314, 1.0f}}},
        {{".text", ".text", ".TEXT", ".text.hot", "", ".tex"}, {{320, 2.0f}}},
        {{".note", ".note.GNU-stack", ".note.gnu.property"}, {{306, 1.0f}, {309, 1.0f}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.names));
        expect_counts(NameList(c.names).results, c.nonzero);
    }
}

// Every row in turn, from a single section: an exact name counts at its own
// index only (the prefix rows exclude the exact names they cover), and a
// longer name with a row's prefix counts at the prefix row only.
TEST(SectionNameCounts, EachRowCountsAtItsOwnIndex) {
    const std::pair<std::size_t, const char*> rows[] = {
        {283, ".bss"}, {284, ".comment"}, {285, ".ctors"}, {286, ".data"}, {287, ".data1"},
        {288, ".data.x"}, {289, ".debug"}, {290, ".dtors"}, {291, ".dynamic"}, {292, ".dynstr"},
        {293, ".dynsym"}, {294, ".fini"}, {295, ".finix"}, {296, ".gnu.version"}, {297, ".gnu.version_d"},
        {298, ".gnu.version_r"}, {299, ".gnu.version_x"}, {300, ".got"}, {301, ".hash"}, {302, ".init"},
        {303, ".init_array"}, {304, ".interp"}, {305, ".line"}, {306, ".note"}, {307, ".note.ABI-tag"},
        {308, ".note.gnu.build-id"}, {309, ".note.GNU-stack"}, {310, ".note.openbsd.ident"}, {311, ".plt"},
        {312, ".plt.sec"}, {313, ".relNAME"}, {314, ".relaNAME"}, {315, ".rodata"}, {316, ".rodata1"},
        {317, ".shstrtab"}, {318, ".strtab"}, {319, ".symtab"}, {320, ".text"},
    };
    // expect_counts checks the whole block for each row, so a name that also counted at a second
    // index would fail here.
    for (const auto& [index, name] : rows) {
        SCOPED_TRACE(name);
        expect_counts(NameList({name}).results, {{index, 1.0f}});
    }
}

TEST(SectionNameCounts, UnreadableNamesCountNowhere) {
    // Five errors come before one readable name: they must add nothing and must not stop the count
    // from reaching .text. text has to stay alive until the check, as names holds a view into it.
    SectionNames names(5, SectionNameResult(err(SectionNameError::NameTableIndexOutOfRange)));
    NameList text({".text"});
    names.push_back(text.results[0]);
    expect_counts(names, {{320, 1.0f}});
}
