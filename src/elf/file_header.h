// The ELF identification and file header, read leniently: the byte order comes
// from e_type, the layout from e_machine, and the last four fields may be cut short.
#pragma once

#include <cstdint>
#include <variant>

#include "elf/field_readers.h"
#include "elf/machine.h"
#include "support/bytes.h"
#include "support/result.h"

namespace quorelfxp::elf {

enum class ElfClass : std::uint8_t { Class32, Class64, UnknownClass };
enum class ElfData : std::uint8_t { LittleEndianData, BigEndianData, UnknownData };

struct Ident {
    ElfClass elf_class;
    std::uint8_t class_raw;
    ElfData data;
    std::uint8_t data_raw;
    bool version_not_current;  // EI_VERSION is not 1
    std::uint8_t version_raw;
    OsAbi os_abi;
    std::uint8_t os_abi_raw;
    std::uint8_t abi_version;
    std::uint8_t pad[7];
};

// e_type values equal the ELF numbers; the parser only produces 1-4.
enum class FileType : std::uint16_t { None = 0, Rel = 1, Exec = 2, Dyn = 3, Core = 4 };

// Both layouts in one record: e_entry, e_phoff and e_shoff hold the 32-bit
// values zero-extended when the word size is Bits32.
struct FileHeader {
    WordSize word_size;
    ByteOrder byte_order;
    Ident ident;
    FileType e_type;
    Machine e_machine;
    bool e_version_not_current;  // e_version is not 1
    std::uint32_t e_version;
    std::uint64_t e_entry;
    std::uint64_t e_phoff;
    std::uint64_t e_shoff;
    std::uint32_t e_flags;
    std::uint16_t e_ehsize;
    std::uint16_t e_phentsize;
    PartialU16 e_phnum;
    PartialU16 e_shentsize;
    PartialU16 e_shnum;
    PartialU16 e_shstrndx;
    Bytes program_header_table;
    Bytes section_header_table;
    Bytes bytes;
};

// Header fields after e_ident, numbered in file order.
enum class HeaderField : std::uint8_t {
    EType = 0, EMachine = 1, EVersion = 2, EEntry = 3, EPhoff = 4,
    EShoff = 5, EFlags = 6, EEhsize = 7, EPhentsize = 8,
};

struct BadMagic {
    std::uint8_t bytes[4];
};
struct ShortOfMagic {
    std::uint8_t bytes[4];
    std::uint8_t len;
    std::uint8_t needed;
};
struct ShortOfIdentification {
    std::uint8_t bytes[16];
    std::uint8_t len;
    std::uint8_t needed;
};
using IdentificationError = std::variant<BadMagic, ShortOfMagic, ShortOfIdentification>;

struct FileTypeCutShort {
    std::uint8_t bytes[2];
    std::uint8_t len;
    std::uint8_t needed;
};
struct FileTypeInvalid {
    std::uint16_t little_endian;
    std::uint16_t big_endian;
};
using FileTypeError = std::variant<FileTypeCutShort, FileTypeInvalid>;

struct Identification {
    IdentificationError error;
};
struct FieldCutShort {
    HeaderField field;
};
struct BadFileType {
    FileTypeError error;
};
struct MachineCutShort {};
using FileHeaderError =
    std::variant<Identification, FieldCutShort, BadFileType, MachineCutShort, MachineWithoutWordSize>;

struct ProgramHeaderTableOutOfBounds {};
using HeaderParseError = std::variant<FileHeaderError, ProgramHeaderTableOutOfBounds>;

// Pure function of the bytes: touches at most the first 64, allocates nothing.
Result<FileHeader, HeaderParseError> parse_file_header(Bytes buffer);

}  // namespace quorelfxp::elf
