// Both jobs through the public header: extraction of built and real files,
// the buffer's shape, determinism across calls and threads, and prediction.
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "elf_builder.h"
#include "quorelfxp.h"
#include "sha256.h"

using namespace quorelfxp::testing;

namespace {

// The bytes are an owned copy of the library's buffer, and they stay empty unless the status is
// success, so callers assert the status before indexing into them.
struct Extracted {
    FxStatus status;
    ByteVec bytes;
};

// Runs one extraction and settles ownership before returning. On success the buffer is copied and
// handed back to the library, and on failure there must be no buffer to hand back.
Extracted extract(const ByteVec& file) {
    // An empty vector may return a null data(), and a null buffer is an internal error rather than
    // an invalid file. The address of this byte with size 0 keeps the empty file a real input.
    static const uint8_t empty = 0;
    SerializedFeatureVectors fvs{nullptr, 0};
    FxStatus status = zelt_fx_elf(file.empty() ? &empty : file.data(), file.size(), &fvs);
    Extracted out{status, {}};
    if (status == ZELT_FX_SUCCESS) {
        out.bytes.assign(fvs.data, fvs.data + fvs.len);
        zelt_serialized_feature_vectors_free(fvs.data, fvs.len);
    } else {
        EXPECT_EQ(fvs.data, nullptr);
        EXPECT_EQ(fvs.len, 0u);
    }
    return out;
}

// Reads without a bounds check, so off + 3 must lie inside the buffer. The callers reach it only
// after asserting a successful extraction.
uint32_t be32(const ByteVec& b, std::size_t off) {
    return uint32_t{b[off]} << 24 | uint32_t{b[off + 1]} << 16 | uint32_t{b[off + 2]} << 8 | b[off + 3];
}

// The buffer opens with a four-byte big-endian length m, and the metadata text fills the m bytes
// after it without a terminator.
std::string metadata_text(const ByteVec& b) {
    uint32_t m = be32(b, 0);
    return std::string(b.begin() + 4, b.begin() + 4 + m);
}

// Returns the raw bits of the i-th four-byte value after the metadata, so comparisons are exact
// and no float rules apply. With the 58-byte metadata of machine 3, value 0 starts at offset 4 +
// 58 = 62.
uint32_t value_bits(const ByteVec& b, std::size_t i) { return be32(b, 4 + be32(b, 0) + 4 * i); }

}  // namespace

// The four lengths differ only through the decimal digits of the machine number in the metadata:
// "3" gives 10566, "40" and "62" one byte more, and "183" two more.
TEST(EndToEnd, ExtractionOfEachAcceptedMachine) {
    struct Case {
        Flavour flavour;
        uint16_t machine;
        std::size_t length;
        const char* metadata;
    } cases[] = {
        {ELF32_LE, 3, 10566, R"({"v":"1.0","n":1,"l":2625,"e":{"a":3,"n":3,"l":875,"v":5}})"},
        {ELF32_BE, 40, 10567, R"({"v":"1.0","n":1,"l":2625,"e":{"a":40,"n":3,"l":875,"v":5}})"},
        {ELF64_LE, 62, 10567, R"({"v":"1.0","n":1,"l":2625,"e":{"a":62,"n":3,"l":875,"v":5}})"},
        {ELF64_BE, 183, 10568, R"({"v":"1.0","n":1,"l":2625,"e":{"a":183,"n":3,"l":875,"v":5}})"},
    };
    for (const Case& c : cases) {
        Extracted x = extract(minimal_executable(c.flavour, c.machine));
        ASSERT_EQ(x.status, ZELT_FX_SUCCESS) << c.machine;
        ASSERT_EQ(x.bytes.size(), c.length) << c.machine;
        EXPECT_EQ(metadata_text(x.bytes), c.metadata);
        // The structural values stand three times; the n-gram blocks differ.
        for (std::size_t i = 0; i < 619; ++i) {
            // The 2625 values are three runs of 875, so index i, 875 + i and 1750 + i name the
            // same position in each run.
            ASSERT_EQ(value_bits(x.bytes, i), value_bits(x.bytes, 875 + i)) << i;
            ASSERT_EQ(value_bits(x.bytes, i), value_bits(x.bytes, 1750 + i)) << i;
        }
        // Positions 619 to 874 are the remaining 256 of each run. One difference between the first
        // two runs is enough, as single values may coincide; the third run is not compared here.
        int differing = 0;
        for (std::size_t i = 619; i < 875; ++i) {
            differing += value_bits(x.bytes, i) != value_bits(x.bytes, 875 + i);
        }
        EXPECT_GT(differing, 0) << c.machine;
    }
}

TEST(EndToEnd, SameFileGivesByteIdenticalBuffersAlsoConcurrently) {
    ByteVec file = read_file("/proc/self/exe");
    ASSERT_FALSE(file.empty());
    Extracted first = extract(file);
    ASSERT_EQ(first.status, ZELT_FX_SUCCESS);
    // All eight slots exist before a thread starts, so the vector does not move while threads
    // write, and each thread writes only its own slot. The input file is shared but only read.
    std::vector<Extracted> results(8);
    std::vector<std::thread> threads;
    // Capturing r by reference binds to the vector's element, not to the loop variable's scope, so
    // the reference stays valid after the iteration ends.
    for (auto& r : results) threads.emplace_back([&] { r = extract(file); });
    for (auto& t : threads) t.join();
    for (const auto& r : results) {
        EXPECT_EQ(r.status, ZELT_FX_SUCCESS);
        EXPECT_TRUE(r.bytes == first.bytes);
    }
}

TEST(EndToEnd, PredictionOfExtractedBuffers) {
    for (uint16_t machine : {uint16_t{3}, uint16_t{40}, uint16_t{62}, uint16_t{183}}) {
        Extracted x = extract(minimal_executable(machine == 3 || machine == 40 ? ELF32_LE : ELF64_LE, machine));
        ASSERT_EQ(x.status, ZELT_FX_SUCCESS);
        // The starting level 99 and score -1 lie outside the ranges checked below, so a call that
        // reported success without filling the records would fail the test.
        Prediction dirty{0, 99, -1.0f}, pup{0, 99, -1.0f};
        ASSERT_EQ(zelt_predict_elf(x.bytes.data(), x.bytes.size(), &dirty, &pup), ZELT_PREDICT_SUCCESS);
        EXPECT_EQ(dirty.architecture, machine);
        EXPECT_LE(dirty.level, 4u);
        EXPECT_GE(dirty.score, 0.0f);
        EXPECT_LE(dirty.score, 1.0f);
        // The second record still carries the machine number, but its level and score are expected
        // to be zero for all four machines.
        EXPECT_EQ(pup.architecture, machine);
        EXPECT_EQ(pup.level, 0u);
        EXPECT_EQ(pup.score, 0.0f);
    }
}

TEST(EndToEnd, ExtractAndPredictFromManyThreads) {
    const char* paths[] = {"/proc/self/exe", "/usr/bin/ls", "/usr/bin/env"};
    std::vector<ByteVec> files;
    for (const char* p : paths) {
        ByteVec f = read_file(p);
        // Paths that yield no bytes are left out, so the test needs just one readable file, and
        // later code must use files.size() rather than the number of paths.
        if (!f.empty()) files.push_back(std::move(f));
    }
    ASSERT_FALSE(files.empty());
    std::vector<Prediction> expected(files.size());
    // The expected predictions are computed on one thread first, giving the concurrent runs a
    // fixed reference.
    for (std::size_t i = 0; i < files.size(); ++i) {
        Extracted x = extract(files[i]);
        ASSERT_EQ(x.status, ZELT_FX_SUCCESS);
        Prediction pup;
        ASSERT_EQ(zelt_predict_elf(x.bytes.data(), x.bytes.size(), &expected[i], &pup), ZELT_PREDICT_SUCCESS);
    }
    // Threads record failures as numbers, and the main thread asserts after joining. The element
    // type is int because neighbouring vector<bool> elements share storage, and writing them from
    // several threads would be a data race.
    std::vector<int> failures(12, 0);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < failures.size(); ++t) {
        threads.emplace_back([&, t] {
            // Threads outnumber files, so several work on the same input at once. With three
            // files, threads 0, 3, 6 and 9 all take file 0.
            std::size_t i = t % files.size();
            Extracted x = extract(files[i]);
            Prediction dirty, pup;
            // The order matters: prediction runs only after a successful extraction, and its
            // records are read only after a successful prediction. Comparing the score with memcmp
            // demands equal bits, which == would not, since it treats 0.0 and -0.0 as equal.
            if (x.status != ZELT_FX_SUCCESS ||
                zelt_predict_elf(x.bytes.data(), x.bytes.size(), &dirty, &pup) != ZELT_PREDICT_SUCCESS ||
                std::memcmp(&dirty.score, &expected[i].score, 4) != 0 || dirty.level != expected[i].level) {
                failures[t] = 1;
            }
        });
    }
    for (auto& t : threads) t.join();
    for (int f : failures) EXPECT_EQ(f, 0);
}

TEST(EndToEnd, RealExecutablesOfThisMachine) {
    int tested = 0;
    for (const char* path : {"/usr/bin/ls", "/usr/bin/bash", "/usr/lib/x86_64-linux-gnu/libc.so.6",
                             "/usr/lib/aarch64-linux-gnu/libc.so.6", "/usr/aarch64-linux-gnu/lib/libc.so.6"}) {
        ByteVec file = read_file(path);
        if (file.empty()) continue;
        ++tested;
        Extracted x = extract(file);
        // A non-fatal check lets the remaining paths run after one fails, and the path in the
        // message tells which one it was.
        EXPECT_EQ(x.status, ZELT_FX_SUCCESS) << path;
        Prediction dirty, pup;
        EXPECT_EQ(zelt_predict_elf(x.bytes.data(), x.bytes.size(), &dirty, &pup), ZELT_PREDICT_SUCCESS) << path;
    }
    // A pass that read no file would claim what it never tested.
    if (tested == 0) GTEST_SKIP() << "none of the listed executables exists on this machine";
}

#if defined(QUORELFXP_STANDIN_EMBEDDING_WEIGHTS)
// Pins every value of a built file's buffer, so that any drift in the order of
// operations shows. The value holds for the generated stand-in weights only.
TEST(EndToEnd, GoldenBufferOfABuiltFile) {
    // This is the well-known SHA-256 test vector for "abc". It checks the hash helper first, so
    // that a mismatch below can be put down to the buffer.
    EXPECT_EQ(sha256_hex({'a', 'b', 'c'}), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    Extracted x = extract(minimal_executable(ELF64_LE, 62));
    ASSERT_EQ(x.status, ZELT_FX_SUCCESS);
    EXPECT_EQ(sha256_hex(x.bytes), "e56e770b2fa03b5072e83dfa93d45181705e9127413be08bd8ad89ff144690a0");
}
#endif
