// The prediction body on buffers written by the system's own writer or
// assembled by hand: shapes, statuses, records, internal failures and the
// "xgboost error: " entry. The shared booster loads the embedded image.
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "predict/model_image.h"
#include "predict/score.h"
#include "predict_test_support.h"

using namespace qx_test;
namespace qx = quorelfxp;
namespace qp = quorelfxp::predict;
using Status = quorelfxp::PredictStatus;

namespace {

// Three rows of 875 values, so a matching buffer holds 2625 values. The 62 comes back as the
// architecture in both records.
constexpr ExtractionMetadata X86_64{62, 3, 875, 5};

// Passes the embedded image as the model source, so the tests differ just in the buffer and the
// records.
Status run(const Buffer& b, Prediction* dirty, Prediction* pup) {
    return predict(qp::embedded_model_image, b, dirty, pup);
}

// The score of one 875-value row.
float single_row_score(const std::vector<float>& row) {
    Prediction dirty, pup;
    mark(dirty);
    mark(pup);
    // With one row the highest score is that row's own score, which is what lets the tests below
    // compare rows separately.
    EXPECT_EQ(run(written(row, {62, 1, 875, 5}), &dirty, &pup), Status::Success);
    return dirty.score;
}

std::string internal_failure_of(const Buffer& b) {
    Prediction dirty, pup;
    mark(dirty);
    mark(pup);
    try {
        (void)run(b, &dirty, &pup);
    } catch (const qx::InternalFailure& f) {
        // The failure must also come before a byte of either record is written.
        EXPECT_TRUE(untouched(dirty) && untouched(pup));
        return message_of(f);
    }
    return "<no internal failure>";
}

// Runs f with standard error on the file descriptor `fd` (or closed for -1).
template <class F>
void with_stderr_on(int fd, F&& f) {
    // The duplicate keeps the original standard error open so that it can be put back after f.
    const int saved = dup(2);
    // A fatal assertion returns from this helper alone: f is then not run and the caller carries
    // on.
    ASSERT_GE(saved, 0);
    if (fd < 0) {
        close(2);
    } else {
        dup2(fd, 2);
    }
    // An exception from f would skip the restoring lines below and leave standard error
    // redirected. The caller that expects a failure therefore catches it inside f.
    f();
    dup2(saved, 2);
    close(saved);
}

}  // namespace

TEST(Predict, ExtractionBufferGivesTheHighestOfThreeRowScores) {
    std::vector<float> values;
    std::vector<float> rows[3];
    for (int k = 0; k < 3; ++k) {
        // Seeds 10, 11 and 12 give three different rows, so the highest score is picked from real
        // alternatives.
        rows[k] = feature_values(875, 10 + static_cast<std::uint64_t>(k));
        values.insert(values.end(), rows[k].begin(), rows[k].end());
    }
    Prediction dirty, pup;
    mark(dirty);
    mark(pup);
    ASSERT_EQ(run(written(values, X86_64), &dirty, &pup), Status::Success);

    const float expected = std::max({single_row_score(rows[0]), single_row_score(rows[1]),
                                     single_row_score(rows[2])});
    // Exact equality is meant: scoring a row together with others must not change its result.
    EXPECT_EQ(dirty.score, expected);
    EXPECT_EQ(dirty.architecture, 62);
    EXPECT_EQ(dirty.level, qp::confidence_level(expected));
    EXPECT_EQ(pup.architecture, 62);
    EXPECT_EQ(pup.level, 0u);
    EXPECT_EQ(std::memcmp(&pup.score, "\0\0\0\0", 4), 0);  // +0.0 exactly
    // Bytes 2 and 3 of both records are never written.
    for (const Prediction* p : {&dirty, &pup}) {
        // The gap between the fields can be inspected only through a byte pointer; the 0xAB that
        // mark() wrote must still be there.
        const auto* bytes = reinterpret_cast<const unsigned char*>(p);
        EXPECT_EQ(bytes[2], 0xAB);
        EXPECT_EQ(bytes[3], 0xAB);
    }
}

TEST(Predict, ExtractorVersionPlaysNoPartAndAnyArchitectureComesBack) {
    const std::vector<float> row = feature_values(875, 77);
    const float reference = single_row_score(row);
    // The architecture is tried at 0 and at 65535, the largest 16-bit value, and the last field at
    // a number too large for a signed 32-bit integer. The score must not move.
    for (ExtractionMetadata e : {ExtractionMetadata{0, 1, 875, 0}, ExtractionMetadata{65535, 1, 875, 4000000000u},
                                 ExtractionMetadata{183, 1, 875, 5}}) {
        Prediction dirty, pup;
        mark(dirty);
        mark(pup);
        ASSERT_EQ(run(written(row, e), &dirty, &pup), Status::Success);
        EXPECT_EQ(dirty.score, reference);
        EXPECT_EQ(dirty.architecture, e.a);
        EXPECT_EQ(pup.architecture, e.a);
    }
}

TEST(Predict, ShapesOtherThanOneVectorOfNTimesLValuesGiveIncorrectLength) {
    // The first buffer holds 2 * 875 values, just as its inner record says, yet it is refused for
    // having two top-level vectors. The two large products guard against wrapping: 2^63 * 4 would
    // wrap to 0, and UINT64_MAX * UINT64_MAX would wrap to 1, which equals the number of values
    // stored.
    const struct {
        const char* what;
        Buffer buffer;
    } cases[] = {
        {"two top-level vectors", assembled(2, 875, {62, 2, 875, 5})},
        {"one value short", written(std::vector<float>(2624, 0.5f), X86_64)},
        {"one value over", written(std::vector<float>(2626, 0.5f), X86_64)},
        {"e.n x e.l overflows", written(std::vector<float>(2, 0.5f), {62, std::uint64_t{1} << 63, 4, 5})},
        {"saturated product", written(std::vector<float>(1, 0.5f), {62, UINT64_MAX, UINT64_MAX, 5})},
        {"no top-level vector", assembled(0, 875, {62, 0, 875, 5})},
    };
    for (const auto& c : cases) {
        // Fresh records per case keep a write in one case from showing up as a failure in the
        // next.
        Prediction dirty, pup;
        mark(dirty);
        mark(pup);
        EXPECT_EQ(run(c.buffer, &dirty, &pup), Status::SerializedFeatureVectorsIncorrectLength) << c.what;
        EXPECT_TRUE(untouched(dirty) && untouched(pup)) << c.what;
    }
}

TEST(Predict, ReaderStatusesPassThroughUnchanged) {
    Buffer good = written(feature_values(2625, 1), X86_64);
    Buffer bad_sum = good;
    // Flipping one bit while keeping the old trailer makes the data and its checksum disagree.
    bad_sum[100] ^= 1;
    Buffer bad_text = assembled(1, 0, {62, 0, 0, 5});
    bad_text[5] = '[';  // breaks the JSON; fix the trailer again
    bad_text.erase(bad_text.end() - 4, bad_text.end());
    // The new checksum covers the damaged text, so the buffer passes that check and the fault
    // shows up as a metadata status.
    put_be32(bad_text, quorelfxp::testing::reference_adler32(bad_text.data(), bad_text.size()));
    const struct {
        const char* what;
        Buffer buffer;
        Status status;
    } cases[] = {
        {"shorter than 8 bytes", Buffer(good.begin(), good.begin() + 7), Status::SerializedFeatureVectorsIncorrectLength},
        {"checksum", bad_sum, Status::SerializedFeatureVectorsChecksumFailure},
        {"metadata", bad_text, Status::SerializedFeatureVectorsMetadataFailure},
    };
    for (const auto& c : cases) {
        Prediction dirty, pup;
        mark(dirty);
        mark(pup);
        EXPECT_EQ(run(c.buffer, &dirty, &pup), c.status) << c.what;
        EXPECT_TRUE(untouched(dirty) && untouched(pup)) << c.what;
    }
}

TEST(Predict, RowsThatAreNotFeatureVectorsAreInternalFailures) {
    // 5 * 0 = 0 agrees with the empty value list, so the length check passes and the zero row
    // length is what stops the call.
    EXPECT_EQ(internal_failure_of(written({}, {62, 5, 0, 5})), "assertion failed: row_length != 0");
    // Here 0 * 875 = 0 agrees as well, but there is no row to take the highest score from.
    EXPECT_EQ(internal_failure_of(written({}, {62, 0, 875, 5})), "EmptyVecError");
    // The shape is consistent in this case and the next, 1 * 876 and 2 * 874 = 1748, so the
    // failure comes from turning a row into a vector of exactly 875 values.
    EXPECT_EQ(internal_failure_of(written(std::vector<float>(876, 0.5f), {62, 1, 876, 5})),
              "FixedLengthConversionError { required: 875, received: 876 }");
    EXPECT_EQ(internal_failure_of(written(std::vector<float>(1748, 0.5f), {62, 2, 874, 5})),
              "FixedLengthConversionError { required: 875, received: 874 }");
    // None of these held the shared booster's lock: predictions go on.
    Prediction dirty, pup;
    mark(dirty);
    mark(pup);
    // A lock still held from the calls above would block this one or make it fail.
    EXPECT_EQ(run(written(feature_values(875, 3), {62, 1, 875, 5}), &dirty, &pup), Status::Success);
}

TEST(Predict, NullPointersAreInternalFailuresInArgumentOrder) {
    const Buffer b = written(feature_values(875, 4), {62, 1, 875, 5});
    Prediction dirty, pup;
    mark(dirty);
    mark(pup);
    // The pointers become valid from left to right, so each message names the first null argument.
    // The first case, with three nulls, must report the buffer.
    const struct {
        const std::uint8_t* buffer;
        Prediction* dirty;
        Prediction* pup;
        const char* message;
    } cases[] = {
        {nullptr, nullptr, nullptr, "assertion failed: !serialized_feature_vectors.is_null()"},
        {b.data(), nullptr, nullptr, "assertion failed: !out_dirty_prediction.is_null()"},
        {b.data(), &dirty, nullptr, "assertion failed: !out_pup_adware_prediction.is_null()"},
    };
    for (const auto& c : cases) {
        // This text stays in place if nothing is thrown, and the comparison below then fails.
        std::string message = "<no internal failure>";
        try {
            (void)qp::predict_serialized_feature_vectors(c.buffer, b.size(), c.dirty, c.pup);
        } catch (const qx::InternalFailure& f) {
            message = message_of(f);
        }
        EXPECT_EQ(message, c.message);
    }
    // The last case passes a valid dirty record with a null second one, so this also shows that
    // the pointer checks come before the first write.
    EXPECT_TRUE(untouched(dirty) && untouched(pup));
}

TEST(Predict, LibraryFailureWritesOneEntryAndLeavesTheRecords) {
    // The library refuses infinite inputs when the missing-value marker is NaN.
    std::vector<float> values = feature_values(875, 5);
    values[400] = std::numeric_limits<float>::infinity();
    const Buffer b = written(values, {62, 1, 875, 5});
    Prediction dirty, pup;
    mark(dirty);
    mark(pup);
    testing::internal::CaptureStderr();
    const Status status = run(b, &dirty, &pup);
    // Taking the captured text also ends the capture, so it comes before the checks.
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, Status::PredictionFailure);
    EXPECT_TRUE(untouched(dirty) && untouched(pup));
    // The "[" is the start of the library's own clock prefix, so its error text follows ours
    // directly.
    EXPECT_EQ(err.rfind("xgboost error: xgboost failure: [", 0), 0u) << err;
    // Counting catches a second entry, which the starts-with check above would miss.
    EXPECT_EQ(count_of(err, "xgboost error: "), 1u) << err;
    EXPECT_EQ(err.back(), '\n');
}

TEST(Predict, EntryToAClosedStandardErrorIsIgnoredAndAnyOtherWriteFailureIsInternal) {
    std::vector<float> values = feature_values(875, 6);
    values[0] = -std::numeric_limits<float>::infinity();
    const Buffer b = written(values, {62, 1, 875, 5});
    Prediction dirty, pup;
    mark(dirty);
    mark(pup);
    // Starting from Success means that PredictionFailure below can only have come from the call.
    Status status = Status::Success;
    with_stderr_on(-1, [&] { status = run(b, &dirty, &pup); });
    EXPECT_EQ(status, Status::PredictionFailure);

    // On Linux a write to this device fails with ENOSPC, while opening it succeeds.
    const int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    std::string message = "<no internal failure>";
    with_stderr_on(full, [&] {
        try {
            (void)run(b, &dirty, &pup);
        } catch (const qx::InternalFailure& f) {
            message = message_of(f);
        }
    });
    close(full);
    // Error 28 is ENOSPC on Linux; strerror supplies the wording so that the test does not fix the
    // C library's text.
    EXPECT_EQ(message, "failed printing to stderr: " + std::string(std::strerror(ENOSPC)) + " (os error 28)");
    // The records were marked once before both runs, so this covers the closed and the full
    // standard error together.
    EXPECT_TRUE(untouched(dirty) && untouched(pup));
}
