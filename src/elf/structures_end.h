// Where, in the buffer, the parts of the file that the ELF headers describe
// end; the bytes after it belong to no structure the headers mention.
#pragma once

#include <cstdint>

#include "elf/file_header.h"

namespace quorelfxp::elf {

// The furthest end among the file header, both header tables, the file images
// of the segments and the contents of the sections other than SHT_NOBITS,
// counting only extents within the buffer. At most the buffer length; walks
// both tables itself and keeps nothing between calls.
std::uint64_t elf_structures_end(const FileHeader& header);

}  // namespace quorelfxp::elf
