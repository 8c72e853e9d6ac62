// Times prediction on extraction buffers of executables of this machine,
// beside the bare library calls on the same rows (matrix creation, predict,
// release), and the first load of the embedded model into a booster.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "api/extract.h"
#include "predict/binding.h"
#include "predict/model_image.h"
#include "predict/predict.h"
#include "vectors/serialized_buffer.h"

using namespace quorelfxp;

namespace {

struct Sample {
    std::string name;
    std::vector<std::uint8_t> buffer;  // serialized feature vectors
    std::vector<float> dense;          // the same rows as the model's input matrix
};

std::vector<Sample> samples() {
    std::vector<Sample> out;
    for (const char* path : {"/usr/bin/ls", "/usr/bin/bash", "/usr/bin/cmake"}) {
        std::ifstream in(path, std::ios::binary);
        std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), {});
        if (file.empty()) continue;
        SerializedFeatureVectors fvs{nullptr, 0};
        if (api::extract_serialized_feature_vectors(Bytes(file.data(), file.size()), &fvs) !=
            quorelfxp::FxStatus::Success) {
            continue;
        }
        Sample s{path, std::vector<std::uint8_t>(fvs.data, fvs.data + fvs.len), {}};
        std::free(fvs.data);
        // Rows as the body builds them: 0.0, then the 875 big-endian values.
        const std::uint8_t* b = s.buffer.data();
        const std::uint32_t m = std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 |
                                std::uint32_t{b[2]} << 8 | b[3];
        const std::size_t values = (s.buffer.size() - 8 - m) / 4;
        for (std::size_t i = 0; i < values; ++i) {
            if (i % 875 == 0) s.dense.push_back(0.0f);
            const std::uint8_t* p = b + 4 + m + 4 * i;
            const std::uint32_t bits = std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 |
                                       std::uint32_t{p[2]} << 8 | p[3];
            float f;
            std::memcpy(&f, &bits, 4);
            s.dense.push_back(f);
        }
        out.push_back(std::move(s));
    }
    return out;
}

const std::vector<Sample>& all_samples() {
    static const std::vector<Sample> s = samples();
    return s;
}

predict::Booster& loaded_booster() {
    static predict::Booster* booster = [] {
        auto* b = new predict::Booster(predict::Booster::create().value());
        (void)b->set_param("nthread", "1");
        (void)b->load_model_from_buffer(predict::embedded_model_image()).value();
        return b;
    }();
    return *booster;
}

// The whole body of zelt_predict_elf, the model already loaded.
void BM_PredictExtractionBuffer(benchmark::State& state) {
    const Sample& s = all_samples().at(static_cast<std::size_t>(state.range(0)));
    state.SetLabel(s.name);
    Prediction dirty, pup;
    for (auto _ : state) {
        const quorelfxp::PredictStatus status = predict::predict_serialized_feature_vectors(
            s.buffer.data(), s.buffer.size(), &dirty, &pup);
        if (status != quorelfxp::PredictStatus::Success) state.SkipWithError("prediction failed");
        benchmark::DoNotOptimize(dirty);
    }
}

// Only the library: matrix creation, predict and release on the same rows.
void BM_LibraryCallsOnSameRows(benchmark::State& state) {
    const Sample& s = all_samples().at(static_cast<std::size_t>(state.range(0)));
    state.SetLabel(s.name);
    const predict::Booster& booster = loaded_booster();
    const std::uint64_t nrow = s.dense.size() / predict::MODEL_COLUMNS;
    for (auto _ : state) {
        auto matrix = predict::DMatrix::from_dense(s.dense, nrow);
        auto values = booster.predict(matrix.value(), 0, 0);
        benchmark::DoNotOptimize(values.value().data());
    }
}

// The system's own share without the library: checking and reading the
// buffer, and widening its rows into the matrix buffer.
void BM_BufferReadingAndRows(benchmark::State& state) {
    const Sample& s = all_samples().at(static_cast<std::size_t>(state.range(0)));
    state.SetLabel(s.name);
    for (auto _ : state) {
        auto read = vectors::deserialize_feature_vectors(Bytes(s.buffer.data(), s.buffer.size()));
        const std::span<const float> values = read.value().vectors[0];
        Vec<float> dense;
        dense.reserve(values.size() / 875 * 876);
        for (std::size_t at = 0; at < values.size(); at += 875) {
            dense.push_back(0.0f);
            dense.insert(dense.end(), values.begin() + static_cast<std::ptrdiff_t>(at),
                         values.begin() + static_cast<std::ptrdiff_t>(at + 875));
        }
        benchmark::DoNotOptimize(dense.data());
    }
}

// Creating a booster and loading the embedded image, as the first prediction does.
void BM_ModelLoad(benchmark::State& state) {
    for (auto _ : state) {
        auto booster = predict::Booster::create();
        (void)booster.value().set_param("nthread", "1");
        auto loaded = booster.value().load_model_from_buffer(predict::embedded_model_image());
        if (!loaded.is_ok()) state.SkipWithError("load failed");
    }
}

void register_all() {
    const std::size_t n = all_samples().size();
    for (std::size_t i = 0; i < n; ++i) {
        benchmark::RegisterBenchmark("PredictExtractionBuffer", BM_PredictExtractionBuffer)
            ->Arg(static_cast<std::int64_t>(i))
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("LibraryCallsOnSameRows", BM_LibraryCallsOnSameRows)
            ->Arg(static_cast<std::int64_t>(i))
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("BufferReadingAndRows", BM_BufferReadingAndRows)
            ->Arg(static_cast<std::int64_t>(i))
            ->Unit(benchmark::kMicrosecond);
    }
    benchmark::RegisterBenchmark("ModelLoad", BM_ModelLoad)->Unit(benchmark::kMillisecond)->Iterations(10);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    register_all();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
