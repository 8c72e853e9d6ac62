/*
 * Feeds byte vectors, built whole, patched or cut to a chosen length, to the ELF file header
 * parser and checks either the parsed fields or the exact error case. The tests follow the
 * parser's own order: identification, file type (which fixes the byte order), machine (which fixes
 * the word size), the fixed fields, the last four fields, and then the program header bounds. That
 * order matters, because an earlier error hides a later one, so each input must be valid up to the
 * point under test. A parsed header holds views into the input instead of copies, so the input
 * must outlive any reading through them.
 */
#include <array>
#include <initializer_list>
#include <variant>

#include <gtest/gtest.h>

#include "elf/field_readers.h"
#include "elf/file_header.h"
#include "elf_builder.h"

using namespace quorelfxp::elf;
using quorelfxp::Bytes;
using namespace quorelfxp::testing;

namespace {

// The result refers to b's storage. With a temporary argument, only values held in the result
// itself may be used afterwards.
auto parse(const ByteVec& b) { return parse_file_header(Bytes(b.data(), b.size())); }

// std::get throws if the error is of the other kind, so callers check the alternative first.
const FileHeaderError& header_error(const HeaderParseError& e) { return std::get<FileHeaderError>(e); }

// Unwraps two nested variants, first the parse error and then the file header error, and returns
// the wanted case. Null means that parsing succeeded, failed outside the file header group, or
// failed with a different case. The pointer leads into r, so r must be a named variable while it
// is used.
template <class Case>
const Case* file_header_case(const quorelfxp::Result<FileHeader, HeaderParseError>& r) {
    if (r.is_ok() || !std::holds_alternative<FileHeaderError>(r.error())) return nullptr;
    return std::get_if<Case>(&header_error(r.error()));
}

// With no segments or sections added, the 64-bit flavours give just the 64 header bytes, so a
// prefix length is also a field offset.
ByteVec header_only(Flavour f, std::uint16_t machine) { return ElfBuilder(f, machine).build(); }

// n must not exceed b.size(). The cast is there because iterator offsets are signed.
ByteVec prefix(const ByteVec& b, std::size_t n) { return ByteVec(b.begin(), b.begin() + static_cast<long>(n)); }

}  // namespace

TEST(FieldReaders, ValuesRestAndShortfall) {
    const std::uint8_t bytes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    Bytes all(bytes, 9);
    EXPECT_EQ(read_u16_le(all).value().value, 0x0201);
    EXPECT_EQ(read_u16_be(all).value().value, 0x0102);
    EXPECT_EQ(read_u32_le(all).value().value, 0x04030201u);
    EXPECT_EQ(read_u32_be(all).value().value, 0x01020304u);
    EXPECT_EQ(read_u64_le(all).value().value, 0x0807060504030201u);
    EXPECT_EQ(read_u64_be(all).value().value, 0x0102030405060708u);
    EXPECT_EQ(read_u64_be(all).value().rest.size(), 1u);
    // The rest is a view that continues in the same array, not a copy: after eight of nine bytes
    // it points at the ninth.
    EXPECT_EQ(read_u64_be(all).value().rest.data(), bytes + 8);
    // The error states how many bytes are missing, not how many the field has: 8 - 3 = 5.
    EXPECT_EQ(read_u64_le(all.first(3)).error().needed, 5u);
    EXPECT_EQ(read_u32_be(all.first(0)).error().needed, 4u);
    EXPECT_EQ(read_u16_le(all.first(1)).error().needed, 1u);
}

TEST(HeaderParser, IdentificationErrors) {
    {
        auto r = parse({});
        auto* id = file_header_case<Identification>(r);
        ASSERT_NE(id, nullptr);
        auto& e = std::get<ShortOfMagic>(id->error);
        EXPECT_EQ(e.len, 0);
        EXPECT_EQ(e.needed, 4);
    }
    // The length is tested before the content, so {1, 2, 3} is reported as too short although it
    // could not become a valid magic.
    for (ByteVec three : {ByteVec{0x7f, 0x45, 0x4c}, ByteVec{1, 2, 3}}) {
        auto r = parse(three);
        auto& e = std::get<ShortOfMagic>(file_header_case<Identification>(r)->error);
        EXPECT_EQ(e.len, 3);
        EXPECT_EQ(e.needed, 1);
        EXPECT_EQ(e.bytes[0], three[0]);
        EXPECT_EQ(e.bytes[2], three[2]);
    }
    {
        // A complete magic moves the error on to the identification, which needs 16 bytes: 16 - 4
        // = 12 are missing.
        auto r = parse({0x7f, 0x45, 0x4c, 0x46});
        auto& e = std::get<ShortOfIdentification>(file_header_case<Identification>(r)->error);
        EXPECT_EQ(e.len, 4);
        EXPECT_EQ(e.needed, 12);
    }
    {
        ByteVec b = prefix(header_only(ELF64_LE, 62), 15);
        auto r = parse(b);
        auto& e = std::get<ShortOfIdentification>(file_header_case<Identification>(r)->error);
        EXPECT_EQ(e.len, 15);
        EXPECT_EQ(e.needed, 1);
        EXPECT_EQ(e.bytes[14], b[14]);
    }
    // At length 4 the magic is wrong and the identification is short as well; the wrong magic is
    // reported, so it is tested first.
    for (std::size_t len : {std::size_t{4}, std::size_t{64}}) {
        ByteVec b = header_only(ELF64_LE, 62);
        b[3] = 0x47;
        auto r = parse(prefix(b, len));
        auto& e = std::get<BadMagic>(file_header_case<Identification>(r)->error);
        EXPECT_EQ(e.bytes[3], 0x47);
    }
}

TEST(HeaderParser, FileTypeDecidesByteOrder) {
    ByteVec b = header_only(ELF64_LE, 62);
    {
        // Sixteen bytes complete the identification and leave nothing of the two-byte e_type at
        // offset 16.
        auto r = parse(prefix(b, 16));
        auto& e = std::get<FileTypeCutShort>(file_header_case<BadFileType>(r)->error);
        EXPECT_EQ(e.len, 0);
        EXPECT_EQ(e.needed, 2);
    }
    {
        auto r = parse(prefix(b, 17));
        auto& e = std::get<FileTypeCutShort>(file_header_case<BadFileType>(r)->error);
        EXPECT_EQ(e.len, 1);
        EXPECT_EQ(e.bytes[0], b[16]);
        EXPECT_EQ(e.needed, 1);
    }
    // Each pair is read both ways and fails only if neither reading is an accepted type. Bytes 5,
    // 0 give 5 or 0x0500 = 1280. Bytes 0, 0xfe give 0xfe00 or 0xfe, and even 0xfe00, which opens
    // the OS-specific range in ELF, is refused.
    struct Case {
        std::uint8_t b16, b17;
        std::uint16_t le, be;
    } invalid[] = {{0, 0, 0, 0}, {5, 0, 5, 1280}, {0, 0xfe, 0xfe00, 0xfe}};
    for (const Case& c : invalid) {
        ByteVec x = b;
        x[16] = c.b16;
        x[17] = c.b17;
        auto r = parse(x);
        auto& e = std::get<FileTypeInvalid>(file_header_case<BadFileType>(r)->error);
        EXPECT_EQ(e.little_endian, c.le);
        EXPECT_EQ(e.big_endian, c.be);
    }
    {
        ByteVec x = b;
        // Bytes 3, 0 read as 3 in little-endian, which is a shared object, and as 0x0300 = 768 in
        // big-endian, which is no valid type. Only one order fits.
        x[16] = 3;
        x[17] = 0;
        auto r = parse(x);
        ASSERT_TRUE(r.is_ok());
        EXPECT_EQ(r.value().byte_order, ByteOrder::Little);
        EXPECT_EQ(r.value().e_type, FileType::Dyn);
    }
    {
        // Big-endian e_type makes every later field big-endian, whatever EI_DATA says.
        ByteVec be = header_only(ELF64_BE, 62);
        be[5] = 1;
        auto r = parse(be);
        ASSERT_TRUE(r.is_ok());
        EXPECT_EQ(r.value().byte_order, ByteOrder::Big);
        // Read little-endian, the same two bytes would give 0x3e00, so the value 62 shows that the
        // byte order was carried over to later fields.
        EXPECT_EQ(r.value().e_machine.raw, 62);
        EXPECT_EQ(r.value().ident.data, ElfData::LittleEndianData);
    }
}

TEST(HeaderParser, MachineDecidesLayout) {
    {
        ByteVec b = header_only(ELF64_LE, 183);
        b[4] = 1;  // EI_CLASS says 32-bit; the machine says 64-bit
        auto r = parse(b);
        ASSERT_TRUE(r.is_ok());
        EXPECT_EQ(r.value().word_size, WordSize::Bits64);
        // The contradicting class is kept as recorded data and does not cause an error.
        EXPECT_EQ(r.value().ident.elf_class, ElfClass::Class32);
    }
    {
        // The reverse contradiction: the class says 64-bit while machine 40 means 32-bit. The
        // entry size of 0 keeps the bounds test out of the way, as nothing then extends past
        // offset 0x2c.
        ByteVec b = ElfBuilder(ELF32_LE, 40).override_header([](HeaderFields& h) {
            h.ei_class = 2;
            h.e_phoff = 0x2c;
            h.e_phentsize = 0;
        }).build();
        auto r = parse(b);
        ASSERT_TRUE(r.is_ok());
        EXPECT_EQ(r.value().word_size, WordSize::Bits32);
        EXPECT_EQ(r.value().e_phoff, 0x2cu);  // from bytes 28-31
    }
    for (std::uint16_t m : std::initializer_list<std::uint16_t>{8, 2, 0, 0x1234}) {
        auto r = parse(header_only(ELF64_LE, m));
        auto* e = file_header_case<MachineWithoutWordSize>(r);
        ASSERT_NE(e, nullptr) << m;
        // The error keeps the number as it was read, so even 0x1234, which has no entry of its
        // own, can be reported exactly.
        EXPECT_EQ(e->machine.raw, m);
        EXPECT_EQ(machine_number(e->machine), m);
    }
    auto unknown = parse(header_only(ELF64_LE, 0x1234));
    EXPECT_EQ(file_header_case<MachineWithoutWordSize>(unknown)->machine.index, MACHINE_UNKNOWN_INDEX);
    // e_machine occupies bytes 18 and 19, so a file needs 20 bytes before its machine is known.
    for (std::size_t len : {std::size_t{18}, std::size_t{19}}) {
        auto r = parse(prefix(header_only(ELF64_LE, 62), len));
        EXPECT_NE(file_header_case<MachineCutShort>(r), nullptr);
    }
}

TEST(HeaderParser, FixedFieldsCutShortAtTheirBoundaries) {
    // from and to are file lengths: from is the field's offset, where none of it is present, and
    // to leaves out just its last byte. The 64-bit e_entry covers 24 to 31, while the 32-bit one
    // is four bytes wide and covers 24 to 27.
    struct Case {
        Flavour flavour;
        std::uint16_t machine;
        std::size_t from, to;
        HeaderField field;
    } cases[] = {
        {ELF64_LE, 62, 20, 23, HeaderField::EVersion},   {ELF64_LE, 62, 24, 31, HeaderField::EEntry},
        {ELF64_LE, 62, 32, 39, HeaderField::EPhoff},     {ELF64_LE, 62, 40, 47, HeaderField::EShoff},
        {ELF64_BE, 62, 48, 51, HeaderField::EFlags},     {ELF64_LE, 62, 52, 53, HeaderField::EEhsize},
        {ELF64_LE, 62, 54, 55, HeaderField::EPhentsize}, {ELF32_LE, 3, 20, 23, HeaderField::EVersion},
        {ELF32_BE, 40, 24, 27, HeaderField::EEntry},     {ELF32_LE, 3, 28, 31, HeaderField::EPhoff},
        {ELF32_LE, 3, 32, 35, HeaderField::EShoff},      {ELF32_LE, 3, 36, 39, HeaderField::EFlags},
        {ELF32_BE, 40, 40, 41, HeaderField::EEhsize},    {ELF32_LE, 3, 42, 43, HeaderField::EPhentsize},
    };
    for (const Case& c : cases) {
        ByteVec b = header_only(c.flavour, c.machine);
        // Both ends are included, so every possible cut inside the field must name that same
        // field.
        for (std::size_t len = c.from; len <= c.to; ++len) {
            auto r = parse(prefix(b, len));
            auto* e = file_header_case<FieldCutShort>(r);
            ASSERT_NE(e, nullptr) << len;
            EXPECT_EQ(e->field, c.field) << len;
        }
    }
}

TEST(HeaderParser, LastFourFieldsMayBeCutShort) {
    auto build = [](Flavour f, std::uint16_t m) {
        return ElfBuilder(f, m).override_header([](HeaderFields& h) {
            // Zero offset and entry size let the bounds test pass on the shortened files. The four
            // values below use a different number for each byte, so a kept byte shows which field
            // and which half it came from.
            h.e_phoff = 0;
            h.e_phentsize = 0;
            h.e_phnum = 0x0102;
            h.e_shentsize = 0x0304;
            h.e_shnum = 0x0506;
            h.e_shstrndx = 0x0708;
        }).build();
    };
    {
        ByteVec b = build(ELF64_LE, 62);
        // In the 64-bit layout e_phnum starts at offset 56, so 57 bytes hold its first byte and
        // nothing of the three fields after it.
        auto r = parse(prefix(b, 57));
        ASSERT_TRUE(r.is_ok());
        const FileHeader& h = r.value();
        EXPECT_FALSE(h.e_phnum.complete);
        EXPECT_EQ(h.e_phnum.kept_len, 1);
        EXPECT_EQ(h.e_phnum.kept_byte, 0x02);  // the low byte, little-endian
        for (const PartialU16* p : {&h.e_shentsize, &h.e_shnum, &h.e_shstrndx}) {
            EXPECT_FALSE(p->complete);
            EXPECT_EQ(p->kept_len, 0);
        }
        EXPECT_TRUE(h.program_header_table.empty());
    }
    {
        ByteVec b = build(ELF64_BE, 62);
        // Only the last byte of the header is missing, which halves e_shstrndx at offset 62 and
        // leaves the other three complete.
        auto r = parse(prefix(b, 63));
        ASSERT_TRUE(r.is_ok());
        const FileHeader& h = r.value();
        EXPECT_EQ(h.e_phnum.value, 0x0102);
        EXPECT_TRUE(h.e_shnum.complete);
        EXPECT_FALSE(h.e_shstrndx.complete);
        EXPECT_EQ(h.e_shstrndx.kept_len, 1);
        EXPECT_EQ(h.e_shstrndx.kept_byte, 0x07);  // the high byte, big-endian
    }
    {
        ByteVec b = build(ELF32_LE, 3);
        // In the 32-bit layout e_phnum ends at offset 46, so this cut falls exactly between two
        // fields.
        auto r = parse(prefix(b, 46));
        ASSERT_TRUE(r.is_ok());
        EXPECT_TRUE(r.value().e_phnum.complete);
        EXPECT_FALSE(r.value().e_shentsize.complete);
        EXPECT_EQ(r.value().e_shentsize.kept_len, 0);
    }
}

TEST(HeaderParser, IdentificationIsOnlyRecorded) {
    ByteVec b = header_only(ELF64_LE, 62);
    for (std::uint8_t v : std::initializer_list<std::uint8_t>{0, 255}) {
        ByteVec x = b;
        // Class, data encoding and version get values outside the known ones, yet parsing succeeds
        // because the word size and byte order come from the machine and the file type.
        x[4] = x[5] = x[6] = v;
        x[7] = 97;
        x[8] = 9;
        x[9] = 0xaa;
        x[15] = 0xbb;
        auto r = parse(x);
        ASSERT_TRUE(r.is_ok());
        const Ident& id = r.value().ident;
        EXPECT_EQ(id.elf_class, ElfClass::UnknownClass);
        EXPECT_EQ(id.class_raw, v);
        EXPECT_EQ(id.data, ElfData::UnknownData);
        EXPECT_EQ(id.data_raw, v);
        EXPECT_TRUE(id.version_not_current);
        EXPECT_EQ(id.version_raw, v);
        EXPECT_EQ(id.os_abi.index, 21);
        EXPECT_EQ(id.os_abi_raw, 97);
        EXPECT_EQ(id.abi_version, 9);
        // The padding covers bytes 9 to 15, so its indexes 0 and 6 are the first and last of them.
        EXPECT_EQ(id.pad[0], 0xaa);
        EXPECT_EQ(id.pad[6], 0xbb);
    }
    ByteVec v0 = ElfBuilder(ELF64_LE, 62).override_header([](HeaderFields& h) { h.e_version = 0; }).build();
    auto r = parse(v0);
    ASSERT_TRUE(r.is_ok());
    // An e_version of 0 is flagged and kept, not refused.
    EXPECT_TRUE(r.value().e_version_not_current);
    EXPECT_EQ(r.value().e_version, 0u);
}

TEST(HeaderParser, ProgramHeaderBoundsTest) {
    const std::size_t L = 200;
    // Builds a header, pads the file with zeros to 200 bytes and parses it. The vector ends with
    // the lambda, so the checks below compare only sizes and addresses of the views and read no
    // bytes through them.
    auto with = [&](std::uint64_t phoff, std::uint16_t phentsize, std::uint16_t phnum, Flavour f = ELF64_LE) {
        ByteVec b = ElfBuilder(f, f.is64 ? 62 : 3).override_header([&](HeaderFields& h) {
            h.e_phoff = phoff;
            h.e_phentsize = phentsize;
            h.e_phnum = phnum;
        }).build();
        b.resize(L, 0);
        return parse(b);
    };
    auto out_of_bounds = [](const auto& r) {
        return !r.is_ok() && std::holds_alternative<ProgramHeaderTableOutOfBounds>(r.error());
    };
    // The first entry must end within the file: 144 + 56 = 200 just fits, and one byte further
    // ends at 201.
    EXPECT_TRUE(with(L - 56, 56, 1).is_ok());
    EXPECT_TRUE(out_of_bounds(with(L - 55, 56, 1)));
    EXPECT_TRUE(out_of_bounds(with(L - 55, 56, 0)));  // e_phnum 0 does not exempt
    // UINT64_MAX + 1 would wrap to 0 and look in bounds. The 32-bit case does the same with
    // 0xffffffff + 1 if the sum is kept in 32 bits.
    EXPECT_TRUE(out_of_bounds(with(UINT64_MAX, 1, 0)));  // no wrap-around
    EXPECT_TRUE(out_of_bounds(with(0xffffffff, 1, 0, ELF32_LE)));
    // An offset equal to the file size passes when the entry size is 0, as the first entry then
    // ends at 200. Five such entries still make an empty table.
    auto at_end = with(L, 0, 5);
    ASSERT_TRUE(at_end.is_ok());
    EXPECT_TRUE(at_end.value().program_header_table.empty());
    // Only the first entry decides about the error, and it ends at 156. The table view is then
    // shortened to the 200 - 100 = 100 bytes that exist.
    auto cut = with(100, 56, 3);  // 3 entries would end at 268
    ASSERT_TRUE(cut.is_ok());
    EXPECT_EQ(cut.value().program_header_table.size(), 100u);
    EXPECT_EQ(cut.value().program_header_table.data(), cut.value().bytes.data() + 100);

    // A 44-byte 32-bit header whose first entry would end at 48 fails the bounds
    // test, which comes after the (cut short) last four fields.
    ByteVec b = ElfBuilder(ELF32_LE, 3).override_header([](HeaderFields& h) {
        h.e_phoff = 16;
        h.e_phentsize = 32;
    }).build();
    EXPECT_TRUE(out_of_bounds(parse(prefix(b, 44))));
}

TEST(HeaderParser, SectionHeaderTableView) {
    const std::size_t L = 300;
    auto with = [&](std::uint64_t shoff, std::uint16_t shnum, std::uint16_t shentsize) {
        ByteVec b = ElfBuilder(ELF64_LE, 62).override_header([&](HeaderFields& h) {
            h.e_shoff = shoff;
            h.e_shnum = shnum;
            h.e_shentsize = shentsize;
        }).build();
        b.resize(L, 0);
        return parse(b);
    };
    // Unlike the program headers, a section table offset at or past the end is no error and gives
    // an empty view.
    for (std::uint64_t shoff : {std::uint64_t{L}, std::uint64_t{L + 1}, UINT64_MAX}) {
        auto r = with(shoff, 4, 64);
        ASSERT_TRUE(r.is_ok());
        EXPECT_TRUE(r.value().section_header_table.empty());
    }
    // Built outside the helper so that the vector stays alive and its address can be compared. An
    // empty view at the exact end still points there.
    ByteVec at_end = ElfBuilder(ELF64_LE, 62).override_header([&](HeaderFields& h) {
        h.e_shoff = L;
        h.e_shnum = 4;
    }).build();
    at_end.resize(L, 0);
    auto end_view = parse(at_end);
    EXPECT_EQ(end_view.value().section_header_table.data(), at_end.data() + L);
    // Four entries of 64 bytes would end at 356, so the view keeps the 300 - 100 = 200 bytes up to
    // the end of the file.
    auto r = with(100, 4, 64);
    ASSERT_TRUE(r.is_ok());
    EXPECT_EQ(r.value().section_header_table.size(), 200u);  // cut at L
    // Two entries end at 64 + 128 = 192, inside the file, so the view has the full size and is not
    // stretched to the end.
    auto exact = with(64, 2, 64);
    EXPECT_EQ(exact.value().section_header_table.size(), 128u);
    EXPECT_EQ(exact.value().section_header_table.data(), exact.value().bytes.data() + 64);
}

TEST(HeaderParser, AllFourFlavoursOfABuiltFile) {
    struct Case {
        Flavour flavour;
        std::uint16_t machine;
    } cases[] = {{ELF64_LE, 62}, {ELF64_BE, 183}, {ELF32_LE, 3}, {ELF32_BE, 40}};
    for (const Case& c : cases) {
        ByteVec b = minimal_executable(c.flavour, c.machine);
        auto r = parse(b);
        ASSERT_TRUE(r.is_ok());
        const FileHeader& h = r.value();
        EXPECT_EQ(h.word_size, c.flavour.is64 ? WordSize::Bits64 : WordSize::Bits32);
        EXPECT_EQ(h.byte_order, c.flavour.big_endian ? ByteOrder::Big : ByteOrder::Little);
        EXPECT_EQ(h.e_type, FileType::Exec);
        EXPECT_EQ(machine_number(h.e_machine), c.machine);
        EXPECT_EQ(h.e_phnum.value, 2);
        // Each table's size is its count times the entry size of the word size: 2 * 56 = 112 or 2
        // * 32 = 64 bytes here, and 5 * 64 = 320 or 5 * 40 = 200 for the sections.
        EXPECT_EQ(h.program_header_table.size(), 2u * (c.flavour.is64 ? 56 : 32));
        EXPECT_EQ(h.e_shnum.value, 5);
        EXPECT_EQ(h.section_header_table.size(), 5u * (c.flavour.is64 ? 64 : 40));
        // The names section is the last of the five, at index 4.
        EXPECT_EQ(h.e_shstrndx.value, 4);
        EXPECT_EQ(h.bytes.size(), b.size());
    }
}
