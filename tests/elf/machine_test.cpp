/*
 * Pins the tables that turn an e_machine number into a Machine, a Machine into a word size and an
 * OS ABI byte into an index. Loops over the full input range catch a stray mapping, while short
 * lists of numbers fix individual results.
 */
#include <initializer_list>

#include <gtest/gtest.h>

#include "elf/machine.h"

using namespace quorelfxp::elf;

TEST(Machine, NumberRoundTripsForEveryValue) {
    // The counter is wider than 16 bits because a uint16_t would wrap at 0xffff and the loop would
    // not end.
    for (unsigned n = 0; n <= 0xffff; ++n) {
        Machine m = machine_from_e_machine(static_cast<std::uint16_t>(n));
        ASSERT_EQ(machine_number(m), n);
        ASSERT_LT(m.index, MACHINE_COUNT);
    }
}

TEST(Machine, KnownIndices) {
    struct Case {
        std::uint16_t number;
        std::uint8_t index;
    } cases[] = {
        {0, 0},     {10, 10},   {15, 11},   {17, 12},   {23, 18},   {36, 19},  {62, 45},
        {120, 103}, {131, 104}, {144, 117}, {160, 118}, {181, 139}, {183, 140}, {185, 141},
        {204, 160}, {210, 161}, {224, 175}, {243, 176}, {247, 177}, {252, 178}, {40, 23}, {3, 3},
    };
    for (const Case& c : cases) EXPECT_EQ(machine_from_e_machine(c.number).index, c.index) << c.number;
    for (std::uint16_t unknown : std::initializer_list<std::uint16_t>{11, 14, 16, 24, 35, 121, 130, 145, 159, 182, 184, 205, 209, 225,
                                  242, 244, 246, 248, 251, 253, 0xffff}) {
        Machine m = machine_from_e_machine(unknown);
        EXPECT_EQ(m.index, MACHINE_UNKNOWN_INDEX) << unknown;
        EXPECT_EQ(m.raw, unknown);
    }
}

TEST(Machine, WordSizeTable) {
    int bits32 = 0, bits64 = 0;
    for (unsigned n = 0; n <= 0xffff; ++n) {
        auto ws = machine_word_size(machine_from_e_machine(static_cast<std::uint16_t>(n)));
        // The conditional picks which counter to increment; numbers without a word size add to
        // neither.
        if (ws.is_ok()) (ws.value() == WordSize::Bits32 ? bits32 : bits64)++;
    }
    // These totals equal the lengths of the two lists below, so no number outside them has a word
    // size.
    EXPECT_EQ(bits32, 12);
    EXPECT_EQ(bits64, 6);
    for (std::uint16_t n : std::initializer_list<std::uint16_t>{1, 3, 4, 5, 9, 10, 19, 20, 36, 40, 45, 185}) {
        auto ws = machine_word_size(machine_from_e_machine(n));
        ASSERT_TRUE(ws.is_ok()) << n;
        EXPECT_EQ(ws.value(), WordSize::Bits32) << n;
    }
    for (std::uint16_t n : std::initializer_list<std::uint16_t>{21, 22, 43, 62, 183, 224}) {
        auto ws = machine_word_size(machine_from_e_machine(n));
        ASSERT_TRUE(ws.is_ok()) << n;
        EXPECT_EQ(ws.value(), WordSize::Bits64) << n;
    }
    // Having an index is not enough: 243 and 247 have one and still fail here.
    for (std::uint16_t n : std::initializer_list<std::uint16_t>{0, 2, 8, 50, 42, 243, 247, 252, 0x1234}) {
        auto ws = machine_word_size(machine_from_e_machine(n));
        ASSERT_FALSE(ws.is_ok()) << n;
        EXPECT_EQ(ws.error().machine.raw, n);
    }
}

TEST(OsAbi, Mapping) {
    int expected[256];
    for (int b = 0; b < 256; ++b) expected[b] = 23;
    for (int b = 0; b <= 4; ++b) expected[b] = b;
    // Byte 5 has no index of its own, so 6 maps to 5 and 18 to 17.
    for (int b = 6; b <= 18; ++b) expected[b] = b - 1;
    expected[64] = 18;
    expected[65] = 19;
    expected[66] = 20;
    expected[97] = 21;
    expected[255] = 22;
    for (int b = 0; b < 256; ++b) {
        EXPECT_EQ(os_abi_from_byte(static_cast<std::uint8_t>(b)).index, expected[b]) << b;
    }
    EXPECT_EQ(os_abi_from_byte(5).index, 23);
}
