// The exports' fixed values and the outcomes of zelt_fx_elf / zelt_predict_elf
// that need no features, through the public header only.
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "elf_builder.h"
#include "quorelfxp.h"

using namespace quorelfxp::testing;

TEST(Exports, FixedValues) {
    EXPECT_EQ(zelt_fx_elf_version(), 5u);
    EXPECT_EQ(zelt_predict_elf_version(), 15u);
    EXPECT_EQ(zelt_sensor_linux_version_number(), 1053696u);
    EXPECT_EQ(ZELT_SENSOR_LINUX_FX_MAX_BUFFER_LENGTH, 200000000u);
}

TEST(Exports, VersionStringIsOneAddressFromEveryThread) {
    const char* first = zelt_sensor_linux_version_string();
    ASSERT_NE(first, nullptr);
    // Six bytes take in the terminator, so a longer string that merely starts with 1.5.0 would not
    // match.
    EXPECT_EQ(std::memcmp(first, "1.5.0\0", 6), 0);
    // One preallocated slot per thread keeps the writes apart, and they are read only after the
    // joins.
    std::vector<const char*> seen(16);
    std::vector<std::thread> threads;
    for (auto& slot : seen) threads.emplace_back([&slot] { slot = zelt_sensor_linux_version_string(); });
    for (auto& t : threads) t.join();
    // On const char* this compares addresses, not text, so equal copies at different places would
    // fail.
    for (const char* s : seen) EXPECT_EQ(s, first);
}

TEST(Exports, NullPointersAreInternalErrors) {
    const uint8_t byte = 0;
    // The made-up pointer and length are markers that are compared but not dereferenced. They show
    // whether a call wrote to the record.
    SerializedFeatureVectors fvs{reinterpret_cast<uint8_t*>(0x1234), 77};
    // Each capture covers one call: it must start before the call, and fetching the text ends it.
    // Every later check therefore opens a new capture.
    testing::internal::CaptureStderr();
    EXPECT_EQ(zelt_fx_elf(nullptr, 10, &fvs), ZELT_FX_INTERNAL_ERROR);
    std::string report = testing::internal::GetCapturedStderr();
    EXPECT_NE(report.find("assertion failed: !buffer.is_null()"), std::string::npos) << report;
    // A null buffer fails before out_fvs is cleared.
    EXPECT_EQ(fvs.data, reinterpret_cast<uint8_t*>(0x1234));
    EXPECT_EQ(fvs.len, 77u);

    testing::internal::CaptureStderr();
    EXPECT_EQ(zelt_fx_elf(&byte, 1, nullptr), ZELT_FX_INTERNAL_ERROR);
    report = testing::internal::GetCapturedStderr();
    EXPECT_NE(report.find("assertion failed: !out_fvs.is_null()"), std::string::npos) << report;

    // Six distinct values make it visible if a failing call wrote to either record, or mixed the
    // two up.
    Prediction a{1, 2, 3.0f}, b{4, 5, 6.0f};
    struct Case {
        const uint8_t* buffer;
        Prediction* dirty;
        Prediction* pup;
        const char* text;
    } cases[] = {
        {nullptr, &a, &b, "assertion failed: !serialized_feature_vectors.is_null()"},
        {&byte, nullptr, &b, "assertion failed: !out_dirty_prediction.is_null()"},
        {&byte, &a, nullptr, "assertion failed: !out_pup_adware_prediction.is_null()"},
    };
    // Each case nulls exactly one argument, so the message found must name that argument.
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(zelt_predict_elf(c.buffer, 1, c.dirty, c.pup), ZELT_PREDICT_INTERNAL_ERROR);
        report = testing::internal::GetCapturedStderr();
        EXPECT_NE(report.find(c.text), std::string::npos) << report;
    }
    // Even when just one pointer is null, the records behind the valid ones keep their values.
    EXPECT_EQ(a.architecture, 1u);
    EXPECT_EQ(a.level, 2u);
    EXPECT_EQ(b.architecture, 4u);
    EXPECT_EQ(b.level, 5u);
}

TEST(Exports, SizeLimitIsTestedBeforeAnyByteIsRead) {
    // The limit is tested first, so a one-byte allocation stands in for a huge buffer.
    const uint8_t byte = 0x7f;
    SerializedFeatureVectors fvs{reinterpret_cast<uint8_t*>(0x1234), 77};
    // The length is one above the limit of 200000000.
    EXPECT_EQ(zelt_fx_elf(&byte, 200000001, &fvs), ZELT_FX_BUFFER_TOO_LARGE);
    // Unlike the null-buffer failure, this one clears the record, so the markers must be gone.
    EXPECT_EQ(fvs.data, nullptr);
    EXPECT_EQ(fvs.len, 0u);
    // The largest 64-bit length would slip through if it were narrowed or had something added to
    // it before the comparison.
    EXPECT_EQ(zelt_fx_elf(&byte, UINT64_MAX, &fvs), ZELT_FX_BUFFER_TOO_LARGE);
}

// The limit is inclusive: a buffer of exactly 200000000 bytes gets as far as the parser, and the
// status changes from too large to invalid ELF. The test really allocates that much memory.
TEST(Exports, LimitItselfIsAccepted) {
    std::vector<uint8_t> big(200000000, 0);  // not an ELF file: passes the limit, fails the parse
    SerializedFeatureVectors fvs{reinterpret_cast<uint8_t*>(0x1234), 77};
    EXPECT_EQ(zelt_fx_elf(big.data(), big.size(), &fvs), ZELT_FX_INVALID_ELF);
    EXPECT_EQ(fvs.data, nullptr);
    EXPECT_EQ(fvs.len, 0u);
}

TEST(Exports, HeaderParseOutcomes) {
    // These files consist of a header alone, which is enough because the cases using them are
    // refused on the machine number.
    auto elf64 = [](uint16_t machine) { return ElfBuilder(ELF64_LE, machine).build(); };
    ByteVec out_of_bounds = ElfBuilder(ELF64_LE, 62).override_header([](HeaderFields& h) {
        h.e_phoff = 64;
        h.e_phentsize = 56;  // first entry would end at 120 > 64
        h.e_phnum = 0;
    }).build();
    // Sixteen identification bytes are followed by only the first half of the two-byte e_type, so
    // the byte order cannot be settled.
    ByteVec short_ident = {0x7f, 'E', 'L', 'F', 2, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
    // The last four machine cases end in one status by two routes: some numbers are refused by the
    // header parser because it has no word size for them, others parse and are refused afterwards.
    struct Case {
        const char* what;
        ByteVec bytes;
        FxStatus status;
    } cases[] = {
        {"empty", {}, ZELT_FX_INVALID_ELF},
        {"3 bytes", {0x7f, 'E', 'L'}, ZELT_FX_INVALID_ELF},
        {"bad magic", {0x7f, 'E', 'L', 'G', 2, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0}, ZELT_FX_INVALID_ELF},
        {"17-byte identification", short_ident, ZELT_FX_INVALID_ELF},
        {"EM_PPC64 parses but is not accepted", elf64(21), ZELT_FX_UNSUPPORTED_MACHINE},
        {"EM_SPARCV9 parses but is not accepted", elf64(43), ZELT_FX_UNSUPPORTED_MACHINE},
        {"EM_MIPS has no word size", elf64(8), ZELT_FX_UNSUPPORTED_MACHINE},
        {"EM_RISCV has no word size", elf64(243), ZELT_FX_UNSUPPORTED_MACHINE},
        {"program headers out of bounds with e_phnum 0", out_of_bounds, ZELT_FX_PROGRAM_HEADERS_OUT_OF_BOUNDS},
    };
    for (const Case& c : cases) {
        // The markers are set afresh for each case, so every failure listed must clear the record
        // itself.
        SerializedFeatureVectors fvs{reinterpret_cast<uint8_t*>(0x1234), 77};
        const uint8_t dummy = 0;
        // An empty vector's data() may be null, which would test the null check and not the empty
        // file.
        const uint8_t* p = c.bytes.empty() ? &dummy : c.bytes.data();
        EXPECT_EQ(zelt_fx_elf(p, c.bytes.size(), &fvs), c.status) << c.what;
        EXPECT_EQ(fvs.data, nullptr) << c.what;
        EXPECT_EQ(fvs.len, 0u) << c.what;
    }
}

// Either a null pointer or a zero length makes the call do nothing, whatever the other argument
// holds.
TEST(Exports, FreeIgnoresNullAndZeroLength) {
    zelt_serialized_feature_vectors_free(nullptr, 10);
    // Releasing a stack address would be an error in the allocator, so returning normally shows
    // that the length was looked at first.
    uint8_t on_stack = 0;
    zelt_serialized_feature_vectors_free(&on_stack, 0);  // must not touch the pointer
    // The block comes from malloc, so this relies on the library releasing its buffers with the
    // matching free.
    auto* block = static_cast<uint8_t*>(std::malloc(16));
    zelt_serialized_feature_vectors_free(block, 16);  // released; the sanitizer build checks it
}
