/*
 * Translates raw e_machine and EI_OSABI numbers into dense indices and decides which machines have
 * a word size. One list of ranges is expanded at compile time into two inverse tables, so lookups
 * in either direction are plain array reads. A machine number outside the list gets index 179 and
 * keeps its raw value, which lets machine_number return it unchanged.
 */
#include "elf/machine.h"

#include <array>

namespace quorelfxp::elf {

namespace {

// The known e_machine numbers as ranges of consecutive numbers, in index order.
struct Range {
    std::uint16_t first;
    std::uint16_t last;
};
// Inserting a number shifts the index of each later one: 183 sits at index 140 because the ranges
// before it hold 140 numbers.
constexpr Range KNOWN_RANGES[] = {
    {0, 10},    {15, 15},   {17, 23},   {36, 120},  {131, 144}, {160, 181},
    {183, 183}, {185, 204}, {210, 224}, {243, 243}, {247, 247}, {252, 252},
};

constexpr std::array<std::uint16_t, MACHINE_UNKNOWN_INDEX> NUMBER_OF_INDEX = [] {
    std::array<std::uint16_t, MACHINE_UNKNOWN_INDEX> numbers{};
    std::size_t index = 0;
    for (Range r : KNOWN_RANGES) {
        for (unsigned n = r.first; n <= r.last; ++n) {
            numbers[index++] = static_cast<std::uint16_t>(n);
        }
    }
    return numbers;
}();

// Prefilled with the unknown index so that gaps such as 11 or 182 do not read as 0, the index of
// machine 0.
constexpr std::array<std::uint8_t, 253> INDEX_OF_NUMBER = [] {
    std::array<std::uint8_t, 253> indices{};
    for (auto& i : indices) {
        i = MACHINE_UNKNOWN_INDEX;
    }
    for (std::size_t i = 0; i < NUMBER_OF_INDEX.size(); ++i) {
        indices[NUMBER_OF_INDEX[i]] = static_cast<std::uint8_t>(i);
    }
    return indices;
}();

static_assert(NUMBER_OF_INDEX[178] == 252 && NUMBER_OF_INDEX[140] == 183 && NUMBER_OF_INDEX[45] == 62);

}  // namespace

Machine machine_from_e_machine(std::uint16_t e_machine) {
    std::uint8_t index = e_machine < INDEX_OF_NUMBER.size() ? INDEX_OF_NUMBER[e_machine]
                                                            : MACHINE_UNKNOWN_INDEX;
    return Machine{index, e_machine};
}

Result<WordSize, MachineWithoutWordSize> machine_word_size(Machine machine) {
    if (machine.index == MACHINE_UNKNOWN_INDEX) {
        return err(MachineWithoutWordSize{machine});
    }
    // Switches on the e_machine number, not the index. A known number without a case, such as 8,
    // fails like an unknown one.
    switch (NUMBER_OF_INDEX[machine.index]) {
        case 1: case 3: case 4: case 5: case 9: case 10:
        case 19: case 20: case 36: case 40: case 45: case 185:
            return WordSize::Bits32;
        case 21: case 22: case 43: case 62: case 183: case 224:
            return WordSize::Bits64;
        default:
            return err(MachineWithoutWordSize{machine});
    }
}

std::uint16_t machine_number(Machine machine) {
    return machine.index < MACHINE_UNKNOWN_INDEX ? NUMBER_OF_INDEX[machine.index] : machine.raw;
}

OsAbi os_abi_from_byte(std::uint8_t b) {
    if (b <= 4) return OsAbi{b};
    // Byte 5 is unknown, so 6-18 close up to indices 5-17 and 64-66 follow at 18-20.
    if (b >= 6 && b <= 18) return OsAbi{static_cast<std::uint8_t>(b - 1)};
    if (b >= 64 && b <= 66) return OsAbi{static_cast<std::uint8_t>(b - 46)};
    if (b == 97) return OsAbi{21};
    if (b == 255) return OsAbi{22};
    return OsAbi{OS_ABI_UNKNOWN_INDEX};
}

}  // namespace quorelfxp::elf
