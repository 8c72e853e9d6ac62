// Every allocation of one extraction and of one prediction is made to fail in
// turn, each time in a fresh child process, and the outcome must be the one
// promised for whoever asked for the memory: the system's own allocations end
// the process with the allocation message; the embedding network's three
// reservations come back as InternalError; failures inside the
// gradient-boosting library come back as PredictionFailure. Never a crash, a
// leak, damaged outputs or a wrong Success, and the next call still works.
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "allocation_shim.h"
#include "child_process.h"
#include "elf_builder.h"
#include "quorelfxp.h"

using namespace quorelfxp::testing;
using qx_alloc::Failure;
using qx_alloc::Owner;
using qx_test::ChildEnd;
using qx_test::run_children;
using qx_test::run_in_child;
using qx_test::SharedArray;

namespace {

enum class Promise { ProcessEnds, ProcessEndsUnlessReservation, PredictionFailure, Nothing };

const char* promise_name(Promise p) {
    switch (p) {
        case Promise::ProcessEnds: return "the process ends with the allocation message";
        case Promise::ProcessEndsUnlessReservation:
            return "the process ends with the allocation message, or InternalError for a reservation of the "
                   "embedding network";
        case Promise::PredictionFailure: return "PredictionFailure";
        default: return "nothing (a request from outside the library and its gradient-boosting library)";
    }
}

// What is promised when this request fails. Which of an extraction's
// requests are the embedding network's three reservations shows in the
// outcome; the sweep then checks that they are exactly those.
Promise promised(const Failure& f, bool extraction) {
    if (f.owner == Owner::Library) {
        return extraction ? Promise::ProcessEndsUnlessReservation : Promise::ProcessEnds;
    }
    if (f.owner == Owner::Xgboost && !extraction) return Promise::PredictionFailure;
    return Promise::Nothing;
}

// What a call holds when it is over: the library's own blocks and the
// gradient-boosting library's matrices and boosters.
struct Holdings {
    long library_blocks = 0;
    long matrices = 0;
    long boosters = 0;

    static Holdings now() {
        return {qx_alloc::live_library_blocks(), qx_xgboost::live_matrices(), qx_xgboost::live_boosters()};
    }
    Holdings operator-(const Holdings& o) const {
        return {library_blocks - o.library_blocks, matrices - o.matrices, boosters - o.boosters};
    }
    bool operator==(const Holdings&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Holdings& h) {
    return out << "{library blocks " << h.library_blocks << ", matrices " << h.matrices << ", boosters "
               << h.boosters << "}";
}

// What one child found out about its call.
struct ArmedCall {
    Failure failure;
    std::uint32_t status = 99;
    bool outputs_as_required = false;  // the reference result, or outputs cleared / untouched
    Holdings left;                     // beyond what the reference call leaves
    long blocks_left = 0;              // all blocks of the process, where nothing else caches
    std::uint32_t retry_status = 99;
    bool retry_matches = false;        // an unarmed call afterwards gives the reference result
};

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Whether the child's last words were `tail`; a user-mode emulator adds a
// line of its own about the signal, which is not the child's.
bool ends_with(const std::string& text, const std::string& tail) {
    std::string own = text;
    const std::size_t note = own.rfind("qemu: uncaught target signal");
    if (note != std::string::npos && (note == 0 || own[note - 1] == '\n')) own.resize(note);
    return own.size() >= tail.size() && own.compare(own.size() - tail.size(), tail.size(), tail) == 0;
}

unsigned parallel_children() { return std::clamp(std::thread::hardware_concurrency(), 1u, 8u); }

// The places of the gradient-boosting library (1.7), of its OpenMP runtime
// and of the C library under it where a failed allocation ends the process,
// outside the system's reach. Each is named by the function that asked (the
// first of those libraries' exported functions on the stack, or a prefix of
// it) and by how the process ends, so that nothing else can hide behind them.
struct DependencyEnd {
    const char* function;
    bool by_signal;
    int code;             // the signal, or the exit code
    const char* message;  // on standard error; null for none
};
constexpr DependencyEnd DEPENDENCY_ENDS[] = {
    // Reads the control group's CPU quota through a file stream on every
    // matrix creation, inside a function that may not throw.
    {"_ZN7xgboost6common14GetCfsCPUCountEv", true, SIGABRT, "terminate called"},
    // The logger's destructor writes the line it has collected.
    {"_ZN7xgboost13ConsoleLoggerD", true, SIGABRT, "terminate called"},
    // The first use of one of the library's thread-local objects in a
    // thread, when the C library cannot register its destructor.
    {"__cxa_thread_atexit_impl", true, SIGABRT, "Fatal glibc error: failed to register TLS destructor"},
    // The OpenMP runtime's own state, on a thread's first parallel region
    // or setting.
    {"GOMP_", false, 1, "libgomp: Out of memory allocating"},
    {"omp_", false, 1, "libgomp: Out of memory allocating"},
    // A thread-local object whose construction failed counts as made: the
    // call itself fails as it should, and the next matrix made on that
    // thread dereferences nothing.
    {"_ZTHN7xgboost10collective12Communicator13communicator_E", true, SIGSEGV, nullptr},
};

bool ended_in_dependency(const ArmedCall& run, const ChildEnd& end) {
    const Failure& f = run.failure;
    return std::any_of(std::begin(DEPENDENCY_ENDS), std::end(DEPENDENCY_ENDS), [&](const DependencyEnd& d) {
        const std::size_t n = std::strlen(d.function);
        const bool here = std::strncmp(f.xgboost_function, d.function, n) == 0 ||
                          std::strncmp(f.runtime_function, d.function, n) == 0;
        const bool ended = d.by_signal ? end.killed_by(d.code) : end.exited_with(d.code);
        const bool said = d.message == nullptr ? run.status == ZELT_PREDICT_PREDICTION_FAILURE
                                               : end.stderr_text.find(d.message) != std::string::npos;
        return here && ended && said;
    });
}

// The end of a child whose failed request was the library's own and fatal.
void expect_process_ended(const ArmedCall& run, const ChildEnd& end) {
    EXPECT_TRUE(end.killed_by(SIGABRT));
    const std::string message = "memory allocation of " + std::to_string(run.failure.size) + " bytes failed\n";
    EXPECT_TRUE(ends_with(end.stderr_text, message));
    EXPECT_EQ(count_of(end.stderr_text, "memory allocation of"), 1u);
}

// Checks a child's end against the promise for its failed request.
void expect_promise_kept(const ArmedCall& run, const ChildEnd& end, bool extraction, std::uint64_t n) {
    const Promise promise = promised(run.failure, extraction);
    SCOPED_TRACE(std::string("allocation ") + std::to_string(n) + " of " + std::to_string(run.failure.size) +
                 " bytes (" + qx_alloc::call_name(run.failure.call) + "), asked for by " +
                 qx_alloc::owner_name(run.failure.owner) + " " + run.failure.xgboost_function + " through " +
                 run.failure.runtime_function + "; promised: " + promise_name(promise) + "; child: " +
                 end.describe());
    ASSERT_TRUE(run.failure.happened);
    switch (promise) {
        case Promise::ProcessEnds:
            expect_process_ended(run, end);
            return;
        case Promise::ProcessEndsUnlessReservation:
            if (!end.exited) {
                expect_process_ended(run, end);
                return;
            }
            // A reservation: the guard's report, which carries no message.
            ASSERT_TRUE(end.exited_with(0));
            EXPECT_EQ(run.status, ZELT_FX_INTERNAL_ERROR);
            EXPECT_EQ(count_of(end.stderr_text, "' failed at "), 1u);
            break;
        case Promise::PredictionFailure:
            if (ended_in_dependency(run, end)) return;
            ASSERT_TRUE(end.exited_with(0));
            // The gradient-boosting library may also make do without the
            // memory; then the result must be the right one.
            if (run.status != ZELT_PREDICT_SUCCESS) {
                EXPECT_EQ(run.status, ZELT_PREDICT_PREDICTION_FAILURE);
                EXPECT_EQ(count_of(end.stderr_text, "xgboost error: "), 1u);
            }
            break;
        case Promise::Nothing:
            ADD_FAILURE();
            return;
    }
    EXPECT_TRUE(run.outputs_as_required) << "outputs written by a failed call, or a wrong result";
    EXPECT_EQ(run.left, Holdings{}) << "left behind";
    EXPECT_EQ(run.blocks_left, 0);
    EXPECT_EQ(run.retry_status, 0u);
    EXPECT_TRUE(run.retry_matches);
}

// A line for the log: how the failed requests of a sweep ended.
void print_summary(const char* sweep, std::uint64_t allocations, const std::vector<ChildEnd>& ends,
                   const ArmedCall* runs, std::size_t count, bool extraction) {
    std::size_t fatal = 0, internal = 0, failure = 0, absorbed = 0, dependency = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (!runs[i].failure.happened) continue;
        if (ended_in_dependency(runs[i], ends[i])) ++dependency;
        else if (!ends[i].exited) ++fatal;
        else if (runs[i].status == 0) ++absorbed;
        else if (extraction) ++internal;
        else ++failure;
    }
    std::printf("%s: %llu allocations, %zu failed: %zu ended the process with the message, %zu InternalError, "
                "%zu PredictionFailure, %zu absorbed by the gradient-boosting library, %zu ended inside it\n",
                sweep, static_cast<unsigned long long>(allocations), fatal + internal + failure + absorbed + dependency,
                fatal, internal, failure, absorbed, dependency);
}

// The run past the last allocation: nothing failed, the reference result.
void expect_unfailed_call(const ArmedCall& run, const ChildEnd& end) {
    EXPECT_TRUE(end.exited_with(0)) << end.describe();
    EXPECT_FALSE(run.failure.happened);
    EXPECT_EQ(run.status, 0u);
    EXPECT_TRUE(run.outputs_as_required);
    EXPECT_EQ(run.left, Holdings{});
    EXPECT_EQ(run.blocks_left, 0);
}

struct ReferenceBuffer {
    std::uint32_t status = 99;
    std::uint64_t counted = 0;
    std::size_t len = 0;
    std::uint8_t bytes[16384] = {};
};

bool same_buffer(const SerializedFeatureVectors& fvs, const ReferenceBuffer& ref) {
    return fvs.data != nullptr && fvs.len == ref.len && std::memcmp(fvs.data, ref.bytes, ref.len) == 0;
}

std::vector<std::uint8_t> extraction_buffer(const ByteVec& file) {
    SerializedFeatureVectors fvs{nullptr, 0};
    if (zelt_fx_elf(file.data(), file.size(), &fvs) != ZELT_FX_SUCCESS) return {};
    std::vector<std::uint8_t> out(fvs.data, fvs.data + fvs.len);
    zelt_serialized_feature_vectors_free(fvs.data, fvs.len);
    return out;
}

constexpr Prediction MARKED{0xABAB, 0xABABABABu, -7.0f};

bool untouched(const Prediction& p) {
    return p.architecture == MARKED.architecture && p.level == MARKED.level && p.score == MARKED.score;
}

bool same_prediction(const Prediction& a, const Prediction& b) {
    return a.architecture == b.architecture && a.level == b.level &&
           std::memcmp(&a.score, &b.score, sizeof a.score) == 0;
}

struct ReferencePrediction {
    std::uint32_t status = 99;
    std::uint64_t counted = 0;
    Holdings left;  // what a first call and a second leave behind
    Prediction dirty{};
    Prediction pup{};
};

// One prediction with the N-th allocation failed (0: none), then one with
// nothing failed. The records must hold the reference result on Success and
// be untouched otherwise. What the two calls leave is compared with what the
// reference's two calls left (the model loaded, say).
void predict_failing(const std::vector<std::uint8_t>& buffer, std::uint64_t n, const ReferencePrediction& ref,
                     ArmedCall& run) {
    qx_alloc::prepare();
    Prediction dirty = MARKED, pup = MARKED;
    const Holdings before = Holdings::now();
    qx_alloc::arm(n, &run.failure);
    run.status = zelt_predict_elf(buffer.data(), buffer.size(), &dirty, &pup);
    qx_alloc::disarm();
    run.outputs_as_required = run.status == ZELT_PREDICT_SUCCESS
                                  ? same_prediction(dirty, ref.dirty) && same_prediction(pup, ref.pup)
                                  : untouched(dirty) && untouched(pup);
    Prediction again_dirty = MARKED, again_pup = MARKED;
    run.retry_status = zelt_predict_elf(buffer.data(), buffer.size(), &again_dirty, &again_pup);
    run.retry_matches = same_prediction(again_dirty, ref.dirty) && same_prediction(again_pup, ref.pup);
    run.left = Holdings::now() - before - ref.left;
}

}  // namespace

TEST(AllocationFailure, EveryAllocationOfAnExtraction) {
    const ByteVec file = minimal_executable(ELF64_LE, 62);
    SharedArray<ReferenceBuffer> ref;
    const ChildEnd ref_end = run_in_child([&] {
        qx_alloc::prepare();
        SerializedFeatureVectors fvs{nullptr, 0};
        qx_alloc::arm(0);
        ref->status = zelt_fx_elf(file.data(), file.size(), &fvs);
        ref->counted = qx_alloc::disarm();
        if (ref->status != ZELT_FX_SUCCESS || fvs.len > sizeof ref->bytes) return 1;
        ref->len = fvs.len;
        std::memcpy(ref->bytes, fvs.data, fvs.len);
        zelt_serialized_feature_vectors_free(fvs.data, fvs.len);
        return 0;
    });
    ASSERT_TRUE(ref_end.exited_with(0)) << ref_end.describe();
    ASSERT_GT(ref->counted, 0u);

    // N = 1 .. all, and one more, which fails nothing.
    const std::uint64_t total = ref->counted;
    SharedArray<ArmedCall> runs(total + 1);
    const std::vector<ChildEnd> ends = run_children(total + 1, [&](std::size_t i) {
        ArmedCall& run = runs[i];
        qx_alloc::prepare();
        SerializedFeatureVectors fvs{reinterpret_cast<std::uint8_t*>(&run), 77};
        const Holdings before = Holdings::now();
        const long blocks_before = qx_alloc::live_blocks();
        qx_alloc::arm(i + 1, &run.failure);
        run.status = zelt_fx_elf(file.data(), file.size(), &fvs);
        qx_alloc::disarm();
        if (run.status == ZELT_FX_SUCCESS) {
            run.outputs_as_required = same_buffer(fvs, *ref);
            zelt_serialized_feature_vectors_free(fvs.data, fvs.len);
        } else {
            run.outputs_as_required = fvs.data == nullptr && fvs.len == 0;
        }
        run.left = Holdings::now() - before;
        run.blocks_left = qx_alloc::live_blocks() - blocks_before;
        SerializedFeatureVectors again{nullptr, 0};
        run.retry_status = zelt_fx_elf(file.data(), file.size(), &again);
        run.retry_matches = same_buffer(again, *ref);
        zelt_serialized_feature_vectors_free(again.data, again.len);
        return 0;
    }, parallel_children());

    // The reservations, in request order: per pass (one chunk each) the
    // nibble rows of 8 values a word, then H1 and H2 of 64 values a word.
    std::vector<std::size_t> reserved;
    for (std::uint64_t i = 0; i < total; ++i) {
        expect_promise_kept(runs[i], ends[i], true, i + 1);
        if (ends[i].exited) reserved.push_back(runs[i].failure.size);
    }
    expect_unfailed_call(runs[total], ends[total]);
    print_summary("extraction", total, ends, runs.data(), total, true);
    ASSERT_EQ(reserved.size(), 9u);
    for (std::size_t pass = 0; pass < 3; ++pass) {
        const std::size_t nibble_rows = reserved[3 * pass];
        EXPECT_EQ(nibble_rows % (8 * sizeof(double)), 0u);
        EXPECT_EQ(reserved[3 * pass + 1], 8 * nibble_rows);
        EXPECT_EQ(reserved[3 * pass + 2], 8 * nibble_rows);
    }
}

// With the model loaded, a prediction makes a few dozen allocations: every
// one is failed. The sweep runs in a child of its own, so that this test
// process never loads the model (the next test needs a process that has not).
TEST(AllocationFailure, EveryAllocationOfAPredictionWithTheModelLoaded) {
    const std::vector<std::uint8_t> buffer = extraction_buffer(minimal_executable(ELF64_LE, 62));
    ASSERT_FALSE(buffer.empty());
    constexpr std::size_t MAX_CALLS = 512;
    SharedArray<ReferencePrediction> ref;
    SharedArray<ArmedCall> runs(MAX_CALLS);
    SharedArray<qx_test::StoredEnd> stored(MAX_CALLS);
    const ChildEnd sweeper = run_in_child([&] {
        qx_alloc::prepare();
        if (zelt_predict_elf(buffer.data(), buffer.size(), &ref->dirty, &ref->pup) != ZELT_PREDICT_SUCCESS) return 2;
        qx_test::forget_stderr();
        // Loaded: from here on every prediction is like every later one.
        qx_alloc::arm(0);
        ref->status = zelt_predict_elf(buffer.data(), buffer.size(), &ref->dirty, &ref->pup);
        ref->counted = qx_alloc::disarm();
        if (ref->counted + 1 > MAX_CALLS) return 3;
        const std::vector<ChildEnd> ends = run_children(ref->counted + 1, [&](std::size_t i) {
            predict_failing(buffer, i + 1, *ref, runs[i]);
            return 0;
        }, parallel_children());
        for (std::size_t i = 0; i < ends.size(); ++i) stored[i] = qx_test::StoredEnd::of(ends[i]);
        return 0;
    }, 600);
    ASSERT_TRUE(sweeper.exited_with(0)) << sweeper.describe();
    ASSERT_EQ(ref->status, ZELT_PREDICT_SUCCESS);

    const std::uint64_t total = ref->counted;
    std::set<Promise> seen;
    for (std::uint64_t i = 0; i < total; ++i) {
        expect_promise_kept(runs[i], stored[i].end(), false, i + 1);
        seen.insert(promised(runs[i].failure, false));
    }
    expect_unfailed_call(runs[total], stored[total].end());
    std::vector<ChildEnd> ends;
    for (std::uint64_t i = 0; i < total; ++i) ends.push_back(stored[i].end());
    print_summary("prediction, model loaded", total, ends, runs.data(), total, false);
    EXPECT_EQ(seen, (std::set<Promise>{Promise::ProcessEnds, Promise::PredictionFailure}));
}

// The first prediction of a process also creates the shared booster and
// loads the model: thousands of allocations, nearly all inside the
// gradient-boosting library. Every one of the system's own is failed, and an
// even sample of the library's. After a failed load the slot stays empty and
// the next prediction loads the model again.
TEST(AllocationFailure, AllocationsOfTheFirstPrediction) {
    const std::vector<std::uint8_t> buffer = extraction_buffer(minimal_executable(ELF64_LE, 62));
    ASSERT_FALSE(buffer.empty());

    constexpr std::size_t CAPACITY = 1 << 20;
    SharedArray<Owner> owners(CAPACITY);
    SharedArray<ReferencePrediction> ref;
    const ChildEnd ref_end = run_in_child([&] {
        qx_alloc::prepare();
        const Holdings before = Holdings::now();
        qx_alloc::arm(0);
        qx_alloc::record_owners(owners.data(), CAPACITY);
        ref->status = zelt_predict_elf(buffer.data(), buffer.size(), &ref->dirty, &ref->pup);
        ref->counted = qx_alloc::disarm();
        Prediction dirty, pup;
        if (zelt_predict_elf(buffer.data(), buffer.size(), &dirty, &pup) != ZELT_PREDICT_SUCCESS) return 2;
        ref->left = Holdings::now() - before;
        return 0;
    });
    ASSERT_TRUE(ref_end.exited_with(0)) << ref_end.describe();
    ASSERT_EQ(ref->status, ZELT_PREDICT_SUCCESS);
    // Thousands when the model is loaded; a process that has loaded it already makes dozens.
    ASSERT_GT(ref->counted, 1000u) << "the model was loaded before this test";
    ASSERT_LE(ref->counted, CAPACITY);
    // The loaded booster and the lock's storage stay for the life of the process.
    EXPECT_EQ(ref->left, (Holdings{1, 0, 1}));

    std::vector<std::uint64_t> library, xgboost;
    for (std::uint64_t k = 1; k <= ref->counted; ++k) {
        (owners[k - 1] == Owner::Library ? library : xgboost).push_back(k);
    }
    ASSERT_FALSE(library.empty());
    ASSERT_GT(xgboost.size(), 1u);
    // Every one-time step (the first matrix, the slot, the booster) and the
    // prediction at the end are failed at each allocation; the load of the
    // 900 trees between them repeats itself and is sampled evenly.
    constexpr std::uint64_t EDGE = 256;
    constexpr std::size_t SAMPLES = 768;
    std::set<std::uint64_t> picked(library.begin(), library.end());
    for (const std::uint64_t k : xgboost) {
        if (k <= EDGE || k + EDGE > ref->counted) picked.insert(k);
    }
    for (std::size_t s = 0; s < SAMPLES; ++s) {
        picked.insert(xgboost[s * (xgboost.size() - 1) / (SAMPLES - 1)]);
    }
    const std::vector<std::uint64_t> ns(picked.begin(), picked.end());

    SharedArray<ArmedCall> runs(ns.size());
    const std::vector<ChildEnd> ends = run_children(ns.size(), [&](std::size_t i) {
        predict_failing(buffer, ns[i], *ref, runs[i]);
        return 0;
    }, parallel_children());
    for (std::size_t i = 0; i < ns.size(); ++i) {
        expect_promise_kept(runs[i], ends[i], false, ns[i]);
    }
    print_summary("first prediction", ref->counted, ends, runs.data(), ns.size(), false);
}
