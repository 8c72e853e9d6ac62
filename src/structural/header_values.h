// The values taken from the file header itself: word size, byte order,
// OS/ABI, padding, file type and machine one-hots, and the header's sizes
// and counts (HEADER_VALUES).
#pragma once

#include <cstdint>

#include "elf/file_header.h"
#include "structural/structural_features.h"

namespace quorelfxp::structural {

// Writes HEADER_VALUES, in index order.
void write_header_values(StructuralFeatures& features, const elf::FileHeader& header);

// The OsAbi one-hot block: all 0.0, then 1.0 at the slot of the header's OsAbi, if it has one.
void encode_osabi_one_hot(const elf::FileHeader& header, StructuralFeatures& features);
// The file-type one-hot block: 1.0 at its first index + the e_type number.
void encode_file_type_one_hot(const elf::FileHeader& header, StructuralFeatures& features);
// The machine one-hot block: EM_386, EM_X86_64, EM_AARCH64, EM_ARM.
void encode_machine_one_hot(const elf::FileHeader& header, StructuralFeatures& features);

// The value of a header field that may have been cut short: a lone byte left
// is the low byte of a little-endian field, the high byte of a big-endian one.
std::uint16_t reconstruct_truncated_u16(const elf::PartialU16& field, elf::ByteOrder byte_order);

}  // namespace quorelfxp::structural
