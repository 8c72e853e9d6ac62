// Many threads through the public interface at once, also as the first calls
// of a process: the version string, the embedding weight views and the shared
// booster are each made once, every thread gets the results of a lone call,
// and the library leaves no thread of its own behind. Each test is a CTest
// entry of its own (a process whose first calls are its own); the suite is
// also built with ThreadSanitizer.
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "elf_builder.h"
#include "quorelfxp.h"
#include "thread_count.h"

using namespace quorelfxp::testing;

// The OpenMP runtime that the gradient-boosting library brings along.
extern "C" int omp_get_max_threads(void) __attribute__((weak));
extern "C" void omp_set_num_threads(int) __attribute__((weak));

namespace {

// The same once a thread has come and gone: runtimes that start a helper
// thread with the first thread of the program (a sanitizer's) have started it.
int settled_thread_count_after_a_thread() {
    std::thread([] {}).join();
    return settled_thread_count();
}

struct Outcome {
    FxStatus fx = 99;
    ByteVec buffer;
    PredictStatus predict = 99;
    Prediction dirty{};
    Prediction pup{};
};

Outcome extract_and_predict(const ByteVec& file) {
    Outcome out;
    SerializedFeatureVectors fvs{nullptr, 0};
    out.fx = zelt_fx_elf(file.data(), file.size(), &fvs);
    if (out.fx != ZELT_FX_SUCCESS) return out;
    out.buffer.assign(fvs.data, fvs.data + fvs.len);
    zelt_serialized_feature_vectors_free(fvs.data, fvs.len);
    out.predict = zelt_predict_elf(out.buffer.data(), out.buffer.size(), &out.dirty, &out.pup);
    return out;
}

bool same_prediction(const Prediction& a, const Prediction& b) {
    return a.architecture == b.architecture && a.level == b.level &&
           std::memcmp(&a.score, &b.score, sizeof a.score) == 0;
}

void expect_same(const Outcome& got, const Outcome& want) {
    EXPECT_EQ(got.fx, want.fx);
    EXPECT_TRUE(got.buffer == want.buffer);
    EXPECT_EQ(got.predict, want.predict);
    EXPECT_TRUE(same_prediction(got.dirty, want.dirty));
    EXPECT_TRUE(same_prediction(got.pup, want.pup));
}

// The four flavours, and a file with enough distinct words for several
// chunks of the embedding network a pass. Built files keep the
// ThreadSanitizer build quick; real executables are the other suites' part.
std::vector<ByteVec> sample_files() {
    std::vector<ByteVec> files = {
        minimal_executable(ELF32_LE, 3),
        minimal_executable(ELF32_BE, 40),
        minimal_executable(ELF64_LE, 62),
        minimal_executable(ELF64_BE, 183),
    };
    Section text;
    text.name = ".text";
    text.sh_flags = 6;  // SHF_ALLOC | SHF_EXECINSTR
    std::uint64_t s = 0x2545F4914F6CDD1Dull;
    for (int i = 0; i < 4096; ++i) {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        text.data.push_back(static_cast<std::uint8_t>(s >> 56));
    }
    files.push_back(ElfBuilder(ELF64_LE, 183).add_section(text).build());
    return files;
}

// Holds threads at a line until all have arrived, so that they start together.
class StartLine {
public:
    explicit StartLine(int threads) : waiting_(threads) {}
    void arrive_and_wait() {
        waiting_.fetch_sub(1);
        while (waiting_.load() > 0) std::this_thread::yield();
    }

private:
    std::atomic<int> waiting_;
};

}  // namespace

TEST(Threads, ConcurrentFirstCallsOfAProcess) {
    const std::vector<ByteVec> files = sample_files();
    const int before = settled_thread_count_after_a_thread();
    constexpr int THREADS = 16;
    StartLine start(THREADS);
    std::vector<const char*> versions(THREADS);
    std::vector<Outcome> outcomes(THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            versions[t] = zelt_sensor_linux_version_string();
            outcomes[t] = extract_and_predict(files[static_cast<std::size_t>(t) % files.size()]);
        });
    }
    for (auto& t : threads) t.join();

    std::vector<Outcome> alone;
    for (const ByteVec& f : files) {
        alone.push_back(extract_and_predict(f));
        ASSERT_EQ(alone.back().fx, ZELT_FX_SUCCESS);
        ASSERT_EQ(alone.back().predict, ZELT_PREDICT_SUCCESS);
    }
    for (int t = 0; t < THREADS; ++t) {
        EXPECT_EQ(versions[t], versions[0]);
        expect_same(outcomes[t], alone[static_cast<std::size_t>(t) % files.size()]);
    }
    EXPECT_STREQ(versions[0], "1.5.0");
    EXPECT_EQ(settled_thread_count(), before) << "the library left threads behind";
}

// Successes and refusals at once: files that are no ELF, damaged buffers,
// and internal failures (null pointers), whose reports the threads write
// side by side.
TEST(Threads, ManyThreadsExtractAndPredictAtOnce) {
    const std::vector<ByteVec> files = sample_files();
    std::vector<Outcome> expected;
    for (const ByteVec& f : files) {
        expected.push_back(extract_and_predict(f));
        ASSERT_EQ(expected.back().predict, ZELT_PREDICT_SUCCESS);
    }
    ByteVec damaged = expected[0].buffer;
    damaged[damaged.size() / 2] ^= 0x40;
    const ByteVec not_elf(64, 0x7f);

    constexpr int THREADS = 12;  // a multiple of the four kinds of refusal
    constexpr int ROUNDS = 2;
    StartLine start(THREADS);
    std::vector<int> wrong(THREADS, 0);
    std::vector<std::thread> threads;
    testing::internal::CaptureStderr();
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int r = 0; r < ROUNDS; ++r) {
                const std::size_t i = static_cast<std::size_t>(t + r) % files.size();
                const Outcome got = extract_and_predict(files[i]);
                wrong[t] += got.buffer != expected[i].buffer || got.predict != ZELT_PREDICT_SUCCESS ||
                            !same_prediction(got.dirty, expected[i].dirty);
                SerializedFeatureVectors fvs{nullptr, 0};
                Prediction dirty{}, pup{};
                switch ((t + r) % 4) {
                    case 0:
                        wrong[t] += zelt_fx_elf(not_elf.data(), not_elf.size(), &fvs) != ZELT_FX_INVALID_ELF;
                        break;
                    case 1:
                        wrong[t] += zelt_predict_elf(damaged.data(), damaged.size(), &dirty, &pup) !=
                                    ZELT_PREDICT_SERIALIZED_FEATURE_VECTORS_CHECKSUM_FAILURE;
                        break;
                    case 2:
                        wrong[t] += zelt_fx_elf(nullptr, 10, &fvs) != ZELT_FX_INTERNAL_ERROR;
                        break;
                    default:
                        // Refused before the shared booster is touched: its lock stays sound.
                        wrong[t] += zelt_predict_elf(expected[i].buffer.data(), expected[i].buffer.size(),
                                                     nullptr, &pup) != ZELT_PREDICT_INTERNAL_ERROR;
                        break;
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    const std::string reports = testing::internal::GetCapturedStderr();

    for (int t = 0; t < THREADS; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
    std::size_t count = 0;
    for (std::size_t at = reports.find("' failed at "); at != std::string::npos;
         at = reports.find("' failed at ", at + 1)) {
        ++count;
    }
    EXPECT_EQ(count, static_cast<std::size_t>(THREADS * ROUNDS / 2));
    // Still sound afterwards.
    expect_same(extract_and_predict(files[0]), expected[0]);
}

// The gradient-boosting library sizes the thread team of a model load by the
// caller's OpenMP setting; a first prediction must neither leave a pool of
// threads behind nor change that setting.
TEST(Threads, FirstPredictionStartsNoThread) {
    const ByteVec file = minimal_executable(ELF64_LE, 62);
    SerializedFeatureVectors fvs{nullptr, 0};
    ASSERT_EQ(zelt_fx_elf(file.data(), file.size(), &fvs), ZELT_FX_SUCCESS);
    const bool openmp = omp_get_max_threads != nullptr && omp_set_num_threads != nullptr;
    if (openmp) omp_set_num_threads(3);
    const int before = settled_thread_count_after_a_thread();
    Prediction dirty, pup;
    EXPECT_EQ(zelt_predict_elf(fvs.data, fvs.len, &dirty, &pup), ZELT_PREDICT_SUCCESS);
    EXPECT_EQ(zelt_predict_elf(fvs.data, fvs.len, &dirty, &pup), ZELT_PREDICT_SUCCESS);
    zelt_serialized_feature_vectors_free(fvs.data, fvs.len);
    EXPECT_EQ(settled_thread_count(), before);
    if (openmp) {
        EXPECT_EQ(omp_get_max_threads(), 3);
    }
}
