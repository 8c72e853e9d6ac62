/*
 * Encodes the fields of the file header as a run of consecutive feature values. An enum lays out
 * the indices, and its end is checked at compile time against the size of the block. Categories
 * become one-hot groups, in which a value without a slot leaves the whole group at 0.0, and sizes
 * and counts are stored as plain numbers. Four of the 16-bit fields may be cut short by the end of
 * the buffer and are rebuilt before they are stored.
 */
#include "structural/header_values.h"

#include <array>

#include "elf/machine.h"
#include "structural/structural_layout.h"
#include "support/failure.h"

namespace quorelfxp::structural {

namespace {

constexpr std::size_t OSABI_SLOTS = 13;
constexpr std::size_t FILE_TYPE_SLOTS = 5;
constexpr std::size_t MACHINE_SLOT_COUNT = 4;

// The values of HEADER_VALUES, in index order; a one-hot takes its slots.
enum : std::size_t {
    // Each enumerator without a value is one more than the one before, so a one-hot must be
    // followed by an explicit first index plus slot count. Relative to HEADER_VALUES.first, the
    // OS/ABI slots take 2 to 14, padding 15, the file type 16 to 20, the machine 21 to 24, and the
    // six numbers 25 to 30.
    WORD_SIZE_32 = HEADER_VALUES.first,
    BYTE_ORDER_BIG,
    OSABI_FIRST,
    PADDING_USED = OSABI_FIRST + OSABI_SLOTS,
    FILE_TYPE_FIRST,
    MACHINE_FIRST = FILE_TYPE_FIRST + FILE_TYPE_SLOTS,
    EHSIZE = MACHINE_FIRST + MACHINE_SLOT_COUNT,
    PHENTSIZE,
    PHNUM,
    SHENTSIZE,
    SHNUM,
    SHSTRNDX,
    HEADER_VALUES_END,
};
// Adding or removing a value here without resizing HEADER_VALUES stops the build instead of
// shifting into a neighbouring block.
static_assert(HEADER_VALUES_END == HEADER_VALUES.end());

constexpr int NO_SLOT = -1;

// Slot (0-12) of each OsAbi index; values without a slot of their own leave
// all thirteen at 0.0, while the unknown value has the last slot.
constexpr std::array<int, elf::OS_ABI_COUNT> OSABI_SLOT = {
    0,        // 0 ELFOSABI_NONE
    1,        // 1 ELFOSABI_HPUX
    2,        // 2 ELFOSABI_NETBSD
    3,        // 3 ELFOSABI_GNU
    NO_SLOT,  // 4
    4,        // 5 ELFOSABI_SOLARIS
    NO_SLOT,  // 6 ELFOSABI_AIX
    5,        // 7 ELFOSABI_IRIX
    6,        // 8 ELFOSABI_FREEBSD
    NO_SLOT,  // 9 ELFOSABI_TRU64
    NO_SLOT,  // 10 ELFOSABI_MODESTO
    7,        // 11 ELFOSABI_OPENBSD
    NO_SLOT,  // 12 ELFOSABI_OPENVMS
    NO_SLOT,  // 13 ELFOSABI_NSK
    8,        // 14 ELFOSABI_AROS
    NO_SLOT,  // 15 ELFOSABI_FENIXOS
    NO_SLOT,  // 16 ELFOSABI_CLOUDABI
    NO_SLOT,  // 17 ELFOSABI_OPENVOS
    NO_SLOT,  // 18 byte 64
    9,        // 19 byte 65
    NO_SLOT,  // 20 byte 66
    10,       // 21 ELFOSABI_ARM
    11,       // 22 ELFOSABI_STANDALONE
    12,       // 23 unknown
};

// The position in this array is the slot, so reordering it changes the meaning of the features.
constexpr std::array<std::uint16_t, MACHINE_SLOT_COUNT> MACHINE_SLOTS = {elf::EM_386, elf::EM_X86_64,
                                                                         elf::EM_AARCH64, elf::EM_ARM};

}  // namespace

void encode_osabi_one_hot(const elf::FileHeader& header, StructuralFeatures& features) {
    for (std::size_t i = 0; i < OSABI_SLOTS; ++i) {
        features.set(OSABI_FIRST + i, 0.0f);
    }
    const std::uint8_t index = header.ident.os_abi.index;
    // The bounds test must come first, as it guards the table lookup. Index 5 gives slot 4, while
    // index 4 has NO_SLOT and sets nothing.
    if (index < OSABI_SLOT.size() && OSABI_SLOT[index] != NO_SLOT) {
        features.set(OSABI_FIRST + static_cast<std::size_t>(OSABI_SLOT[index]), 1.0f);
    }
}

void encode_file_type_one_hot(const elf::FileHeader& header, StructuralFeatures& features) {
    // A type number of 5 or more equals no slot, so all five values become 0.0; type 2 sets only
    // the third.
    const auto type = static_cast<std::size_t>(header.e_type);
    for (std::size_t i = 0; i < FILE_TYPE_SLOTS; ++i) {
        features.set(FILE_TYPE_FIRST + i, feature_flag(i == type));
    }
}

void encode_machine_one_hot(const elf::FileHeader& header, StructuralFeatures& features) {
    const std::uint16_t number = elf::machine_number(header.e_machine);
    for (std::size_t i = 0; i < MACHINE_SLOTS.size(); ++i) {
        features.set(MACHINE_FIRST + i, feature_flag(number == MACHINE_SLOTS[i]));
    }
}

std::uint16_t reconstruct_truncated_u16(const elf::PartialU16& field, elf::ByteOrder byte_order) {
    // A complete field already holds its decoded value; byte order matters only for a lone byte.
    if (field.complete) {
        return field.value;
    }
    switch (field.kept_len) {
        case 0:
            return 0;
        case 1:
            // A kept byte of 0x12 gives 0x0012 (18) in a little-endian file and 0x1200 (4608) in a
            // big-endian one; the lost byte counts as zero.
            return byte_order == elf::ByteOrder::Little
                       ? field.kept_byte
                       : static_cast<std::uint16_t>(field.kept_byte << 8);
        default:
            fail(format("Function is meant to reconstruct a truncated 2-bytes u16 value (got length %u)",
                        static_cast<unsigned>(field.kept_len)));
    }
}

void write_header_values(StructuralFeatures& features, const elf::FileHeader& header) {
    features.set(WORD_SIZE_32, feature_flag(header.word_size == elf::WordSize::Bits32));
    features.set(BYTE_ORDER_BIG, feature_flag(header.byte_order == elf::ByteOrder::Big));
    encode_osabi_one_hot(header, features);

    // OR-ing the bytes together leaves zero only if every padding byte is zero.
    std::uint8_t padding = 0;
    for (std::uint8_t b : header.ident.pad) {
        padding = static_cast<std::uint8_t>(padding | b);
    }
    features.set(PADDING_USED, feature_flag(padding != 0));

    encode_file_type_one_hot(header, features);
    encode_machine_one_hot(header, features);
    features.set(EHSIZE, feature_value(header.e_ehsize));
    features.set(PHENTSIZE, feature_value(header.e_phentsize));
    features.set(PHNUM, feature_value(reconstruct_truncated_u16(header.e_phnum, header.byte_order)));
    features.set(SHENTSIZE, feature_value(reconstruct_truncated_u16(header.e_shentsize, header.byte_order)));
    features.set(SHNUM, feature_value(reconstruct_truncated_u16(header.e_shnum, header.byte_order)));
    features.set(SHSTRNDX, feature_value(reconstruct_truncated_u16(header.e_shstrndx, header.byte_order)));
}

}  // namespace quorelfxp::structural
