/*
 * Turns the front of a buffer into a FileHeader, or into an error that tells which part was
 * missing or wrong. Control follows file order, because early fields decide how later ones are
 * read: e_type fixes the byte order and e_machine the word size. read_header_fields fills the
 * FileHeader that parse_file_header began, which then derives the two table views from the offsets
 * and counts. Those views point into the caller's buffer, so it must outlive the result.
 */
#include "elf/file_header.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "elf/field_readers.h"

namespace quorelfxp::elf {

namespace {

constexpr std::uint8_t ELF_MAGIC[4] = {0x7f, 0x45, 0x4c, 0x46};

Result<FileHeader, HeaderParseError> file_header_error(FileHeaderError e) {
    return err(HeaderParseError{std::move(e)});
}

// The bytes that were left of something the buffer ends inside, and how many
// more it needed; `left` is shorter than Cut's byte array.
template <class Cut>
Cut cut_short(Bytes left) {
    // Zeroed first, so the bytes past len read as 0.
    Cut e{};
    std::copy(left.begin(), left.end(), e.bytes);
    e.len = static_cast<std::uint8_t>(left.size());
    e.needed = static_cast<std::uint8_t>(sizeof(e.bytes) - left.size());
    return e;
}

// The fields from e_type on, in the byte order that e_type chose; a field cut
// short is named by its position, which is the count of fields read before it.
template <ByteOrder Order>
std::optional<FileHeaderError> read_header_fields(Bytes fields, FileHeader& h) {
    FieldCursor<Order> in(fields);
    (void)in.u16();  // e_type, already read to choose the order
    const std::uint16_t e_machine = in.u16();
    // One test covers both reads, because a stopped cursor stays stopped. It must come before the
    // lookup, which would otherwise take the 0 of a missing field for a machine number.
    if (in.failed()) {
        return MachineCutShort{};
    }
    h.e_machine = machine_from_e_machine(e_machine);
    // The layout follows the machine alone; the class byte in the identification is recorded but
    // does not change how fields are read.
    auto word_size = machine_word_size(h.e_machine);
    if (!word_size.is_ok()) {
        return word_size.error();
    }
    h.word_size = word_size.value();

    h.e_version = in.u32();
    h.e_entry = in.word(h.word_size);
    h.e_phoff = in.word(h.word_size);
    h.e_shoff = in.word(h.word_size);
    h.e_flags = in.u32();
    h.e_ehsize = in.u16();
    h.e_phentsize = in.u16();
    if (in.failed()) {
        // With a 64-bit machine and a 30-byte buffer, 14 bytes remain from e_type on: three fields
        // take 8, e_entry finds 6 of its 8, and the position is 3. HeaderField must keep numbering
        // fields in this order, with e_type as 0.
        return FieldCutShort{static_cast<HeaderField>(in.fields_read())};
    }
    h.e_version_not_current = h.e_version != 1;
    // From here on a short buffer is no error. If one byte is left, e_phnum keeps it and the three
    // fields after it are empty.
    h.e_phnum = in.partial_u16();
    h.e_shentsize = in.partial_u16();
    h.e_shnum = in.partial_u16();
    h.e_shstrndx = in.partial_u16();
    return std::nullopt;
}

}  // namespace

Result<FileHeader, HeaderParseError> parse_file_header(Bytes buffer) {
    const std::size_t length = buffer.size();

    // Identification.
    if (length < 4) {
        return file_header_error(Identification{cut_short<ShortOfMagic>(buffer)});
    }
    if (std::memcmp(buffer.data(), ELF_MAGIC, 4) != 0) {
        BadMagic e{};
        std::copy_n(buffer.begin(), 4, e.bytes);
        return file_header_error(Identification{e});
    }
    if (length < 16) {
        return file_header_error(Identification{cut_short<ShortOfIdentification>(buffer)});
    }

    FileHeader h{};
    Ident& id = h.ident;
    id.class_raw = buffer[4];
    id.elf_class = id.class_raw == 1   ? ElfClass::Class32
                   : id.class_raw == 2 ? ElfClass::Class64
                                       : ElfClass::UnknownClass;
    id.data_raw = buffer[5];
    id.data = id.data_raw == 1   ? ElfData::LittleEndianData
              : id.data_raw == 2 ? ElfData::BigEndianData
                                 : ElfData::UnknownData;
    id.version_raw = buffer[6];
    id.version_not_current = id.version_raw != 1;
    id.os_abi_raw = buffer[7];
    id.os_abi = os_abi_from_byte(id.os_abi_raw);
    id.abi_version = buffer[8];
    std::copy_n(buffer.begin() + 9, 7, id.pad);

    // e_type decides the byte order: little-endian is tried first.
    Bytes rest = buffer.subspan(16);
    if (rest.size() < 2) {
        return file_header_error(BadFileType{cut_short<FileTypeCutShort>(rest)});
    }
    const std::uint16_t type_le = read_u16_le(rest).value().value;
    const std::uint16_t type_be = read_u16_be(rest).value().value;
    // Bytes 02 00 read as 2 in little-endian order, while 00 02 read as 512 and then as 2 in
    // big-endian order. No pair fits both ranges, and the data byte of the identification has no
    // say.
    if (type_le >= 1 && type_le <= 4) {
        h.byte_order = ByteOrder::Little;
        h.e_type = static_cast<FileType>(type_le);
    } else if (type_be >= 1 && type_be <= 4) {
        h.byte_order = ByteOrder::Big;
        h.e_type = static_cast<FileType>(type_be);
    } else {
        return file_header_error(BadFileType{FileTypeInvalid{type_le, type_be}});
    }

    auto fields_error = h.byte_order == ByteOrder::Little ? read_header_fields<ByteOrder::Little>(rest, h)
                                                          : read_header_fields<ByteOrder::Big>(rest, h);
    if (fields_error) {
        return file_header_error(std::move(*fields_error));
    }

    // The only check of a table against the buffer: the first program header.
    if (saturating_add(h.e_phoff, h.e_phentsize) > length) {
        return err(HeaderParseError{ProgramHeaderTableOutOfBounds{}});
    }
    // The check above ensures e_phoff <= length, so the end never falls before the start. With
    // length 1000, e_phoff 64 and 20 entries of 56 bytes, 1184 is clipped to 1000 and the view
    // holds 936 bytes.
    const std::uint64_t ph_end = std::min<std::uint64_t>(
        saturating_add(h.e_phoff, saturating_mul(h.e_phnum.value_or_zero(), h.e_phentsize)), length);
    h.program_header_table = buffer.subspan(h.e_phoff, ph_end - h.e_phoff);

    // Unlike the program headers, a section table that starts past the end is accepted and becomes
    // an empty view.
    if (h.e_shoff > length) {
        h.section_header_table = buffer.subspan(length, 0);
    } else {
        const std::uint64_t sh_end = std::min<std::uint64_t>(
            saturating_add(h.e_shoff, saturating_mul(h.e_shnum.value_or_zero(),
                                                     h.e_shentsize.value_or_zero())),
            length);
        h.section_header_table = buffer.subspan(h.e_shoff, sh_end - h.e_shoff);
    }
    h.bytes = buffer;
    return h;
}

}  // namespace quorelfxp::elf
