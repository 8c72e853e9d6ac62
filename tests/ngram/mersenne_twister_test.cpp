/*
 * Checks the 32-bit Mersenne Twister against fixed outputs and against std::mt19937 with the same
 * seed. Outputs come from blocks of 624 words, and the position within the block is checked as
 * well. Runs longer than one block make sure the stream goes on correctly when the state is
 * regenerated.
 */
#include <cstdint>
#include <random>

#include <gtest/gtest.h>

#include "ngram/mersenne_twister.h"

using quorelfxp::ngram::MersenneTwister;

TEST(MersenneTwister, FirstOutputsOfThePassSeeds) {
    struct Case {
        std::uint32_t seed;
        std::uint32_t outputs[4];
    } cases[] = {
        {1, {1791095845U, 4282876139U, 3093770124U, 4005303368U}},
        {2, {1872583848U, 794921487U, 111352301U, 4000937544U}},
        {3, {2365658986U, 303761048U, 3041471737U, 3607553667U}},
    };
    for (const Case& c : cases) {
        MersenneTwister mt = MersenneTwister::from_seed(c.seed);
        for (std::uint32_t expected : c.outputs) EXPECT_EQ(mt.next_u32(), expected) << c.seed;
    }
}

TEST(MersenneTwister, U64PutsTheFirstOutputInTheLowHalf) {
    MersenneTwister mt = MersenneTwister::from_seed(1);
    // The first output, 1791095845, is 0x6ac1f425 and the second, 4282876139, is 0xff4780eb.
    EXPECT_EQ(mt.next_u64(), 0xff4780eb6ac1f425ULL);
    EXPECT_EQ(mt.position(), 2);
}

TEST(MersenneTwister, PublishedCheckValues) {
    MersenneTwister mt = MersenneTwister::from_seed(5489);
    EXPECT_EQ(mt.next_u32(), 3499211612U);
    // Discards outputs 2 to 9999, so the next check reads the 10000th.
    for (int i = 2; i < 10000; ++i) mt.next_u32();
    EXPECT_EQ(mt.next_u32(), 4123659995U);
}

// Several regenerations of the block, against the standard library's stream.
TEST(MersenneTwister, StreamMatchesAcrossRegenerations) {
    for (std::uint32_t seed : {0U, 1U, 3U, 0xffffffffU}) {
        MersenneTwister mt = MersenneTwister::from_seed(seed);
        std::mt19937 reference(seed);
        for (int i = 1; i <= 3 * 624 + 5; ++i) {
            ASSERT_EQ(mt.next_u32(), reference()) << "seed " << seed << " output " << i;
            // After the last word of a block the position already reads 0, not 624.
            if (i % 624 == 0) {
                ASSERT_EQ(mt.position(), 0) << i;
            }
        }
    }
}
