#include "elf/file_header.h"

#include <algorithm>
#include <cstring>

#include "elf/field_readers.h"

namespace quorelfxp::elf {

namespace {

constexpr std::uint8_t ELF_MAGIC[4] = {0x7f, 0x45, 0x4c, 0x46};

Result<FileHeader, HeaderParseError> file_header_error(FileHeaderError e) {
    return err(HeaderParseError{std::move(e)});
}

// Reads fields in one byte order and layout from the front of what remains.
class FieldCursor {
public:
    FieldCursor(Bytes rest, ByteOrder order) : rest_(rest), order_(order) {}

    bool u16(std::uint16_t& out) {
        auto r = order_ == ByteOrder::Little ? read_u16_le(rest_) : read_u16_be(rest_);
        return take(r, out);
    }
    bool u32(std::uint32_t& out) {
        auto r = order_ == ByteOrder::Little ? read_u32_le(rest_) : read_u32_be(rest_);
        return take(r, out);
    }
    bool u64(std::uint64_t& out) {
        auto r = order_ == ByteOrder::Little ? read_u64_le(rest_) : read_u64_be(rest_);
        return take(r, out);
    }
    bool word(WordSize size, std::uint64_t& out) {
        if (size == WordSize::Bits64) {
            return u64(out);
        }
        std::uint32_t v = 0;
        bool ok = u32(v);
        out = v;
        return ok;
    }
    PartialU16 partial_u16() {
        std::uint16_t v = 0;
        if (u16(v)) {
            return PartialU16::of(v);
        }
        PartialU16 p;
        p.kept_len = static_cast<std::uint8_t>(rest_.size());
        p.kept_byte = rest_.empty() ? 0 : rest_[0];
        rest_ = rest_.subspan(rest_.size());
        return p;
    }

private:
    template <class R, class T>
    bool take(R& r, T& out) {
        if (!r.is_ok()) {
            return false;
        }
        out = r.value().value;
        rest_ = r.value().rest;
        return true;
    }

    Bytes rest_;
    ByteOrder order_;
};

}  // namespace

Result<FileHeader, HeaderParseError> parse_file_header(Bytes buffer) {
    const std::size_t length = buffer.size();

    // Identification.
    if (length < 4) {
        ShortOfMagic e{};
        std::copy(buffer.begin(), buffer.end(), e.bytes);
        e.len = static_cast<std::uint8_t>(length);
        e.needed = static_cast<std::uint8_t>(4 - length);
        return file_header_error(Identification{e});
    }
    if (std::memcmp(buffer.data(), ELF_MAGIC, 4) != 0) {
        BadMagic e{};
        std::copy_n(buffer.begin(), 4, e.bytes);
        return file_header_error(Identification{e});
    }
    if (length < 16) {
        ShortOfIdentification e{};
        std::copy(buffer.begin(), buffer.end(), e.bytes);
        e.len = static_cast<std::uint8_t>(length);
        e.needed = static_cast<std::uint8_t>(16 - length);
        return file_header_error(Identification{e});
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
        FileTypeCutShort e{};
        std::copy(rest.begin(), rest.end(), e.bytes);
        e.len = static_cast<std::uint8_t>(rest.size());
        e.needed = static_cast<std::uint8_t>(2 - rest.size());
        return file_header_error(BadFileType{e});
    }
    const std::uint16_t type_le = read_u16_le(rest).value().value;
    const std::uint16_t type_be = read_u16_be(rest).value().value;
    if (type_le >= 1 && type_le <= 4) {
        h.byte_order = ByteOrder::Little;
        h.e_type = static_cast<FileType>(type_le);
    } else if (type_be >= 1 && type_be <= 4) {
        h.byte_order = ByteOrder::Big;
        h.e_type = static_cast<FileType>(type_be);
    } else {
        return file_header_error(BadFileType{FileTypeInvalid{type_le, type_be}});
    }

    FieldCursor cursor(rest.subspan(2), h.byte_order);
    std::uint16_t e_machine = 0;
    if (!cursor.u16(e_machine)) {
        return file_header_error(MachineCutShort{});
    }
    h.e_machine = machine_from_e_machine(e_machine);
    auto word_size = machine_word_size(h.e_machine);
    if (!word_size.is_ok()) {
        return file_header_error(MachineWithoutWordSize{h.e_machine});
    }
    h.word_size = word_size.value();

    auto cut = [](HeaderField f) { return file_header_error(FieldCutShort{f}); };
    if (!cursor.u32(h.e_version)) return cut(HeaderField::EVersion);
    h.e_version_not_current = h.e_version != 1;
    if (!cursor.word(h.word_size, h.e_entry)) return cut(HeaderField::EEntry);
    if (!cursor.word(h.word_size, h.e_phoff)) return cut(HeaderField::EPhoff);
    if (!cursor.word(h.word_size, h.e_shoff)) return cut(HeaderField::EShoff);
    if (!cursor.u32(h.e_flags)) return cut(HeaderField::EFlags);
    if (!cursor.u16(h.e_ehsize)) return cut(HeaderField::EEhsize);
    if (!cursor.u16(h.e_phentsize)) return cut(HeaderField::EPhentsize);
    h.e_phnum = cursor.partial_u16();
    h.e_shentsize = cursor.partial_u16();
    h.e_shnum = cursor.partial_u16();
    h.e_shstrndx = cursor.partial_u16();

    // The only check of a table against the buffer: the first program header.
    if (saturating_add(h.e_phoff, h.e_phentsize) > length) {
        return err(HeaderParseError{ProgramHeaderTableOutOfBounds{}});
    }
    const std::uint64_t ph_end = std::min<std::uint64_t>(
        saturating_add(h.e_phoff, saturating_mul(h.e_phnum.value_or_zero(), h.e_phentsize)), length);
    h.program_header_table = buffer.subspan(h.e_phoff, ph_end - h.e_phoff);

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
