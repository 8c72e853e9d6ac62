// The e_machine and EI_OSABI enumerations, and which machines the system can read.
#pragma once

#include <cstdint>

#include "support/result.h"

namespace quorelfxp::elf {

enum class WordSize : std::uint8_t { Bits32, Bits64 };

// One of 179 known e_machine numbers (indices 0-178, ascending by number) or
// Unknown (index 179). The raw number is kept for every value.
struct Machine {
    std::uint8_t index;
    std::uint16_t raw;

    bool operator==(const Machine&) const = default;
};

inline constexpr std::uint8_t MACHINE_COUNT = 180;
inline constexpr std::uint8_t MACHINE_UNKNOWN_INDEX = 179;

// e_machine numbers the extraction pipeline accepts.
inline constexpr std::uint16_t EM_386 = 3;
inline constexpr std::uint16_t EM_ARM = 40;
inline constexpr std::uint16_t EM_X86_64 = 62;
inline constexpr std::uint16_t EM_AARCH64 = 183;

Machine machine_from_e_machine(std::uint16_t e_machine);

// Also the header parser's error: a machine without a word size has no layout.
struct MachineWithoutWordSize {
    Machine machine;
};
Result<WordSize, MachineWithoutWordSize> machine_word_size(Machine machine);

std::uint16_t machine_number(Machine machine);

// OsAbi index 0-23 of an EI_OSABI byte; 23 is the unknown value.
struct OsAbi {
    std::uint8_t index;
    bool operator==(const OsAbi&) const = default;
};
inline constexpr std::uint8_t OS_ABI_COUNT = 24;
inline constexpr std::uint8_t OS_ABI_UNKNOWN_INDEX = 23;

OsAbi os_abi_from_byte(std::uint8_t ei_osabi);

}  // namespace quorelfxp::elf
