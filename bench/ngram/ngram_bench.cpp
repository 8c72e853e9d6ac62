// Times the byte n-gram features, and prints a summary after the run:
// - both embedding layers on a full chunk: the reference loop, and the kernel
//   of every instruction set this CPU runs, each timed beside the reference
//   in the same iterations (multiply-adds per second and their ratio);
// - on executables of this machine from tens of KiB to tens of MiB: the
//   sampling and counting of one pass, one whole pass, and the whole
//   extraction of the file (the body of zelt_fx_elf), timed beside the
//   embeddings of its three passes alone, with its peak heap use beyond the
//   caller's buffer.
// For steadier figures on a busy machine:
//   bench_ngram --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "api/extract.h"
#include "elf/file_header.h"
#include "elf/structures_end.h"
#include "heap_meter.h"
#include "ngram/dense_kernel.h"
#include "ngram/embedding.h"
#include "ngram/ngram_features.h"
#include "ngram/ngram_words.h"

namespace fs = std::filesystem;
using namespace quorelfxp;

namespace {

// Multiply-adds of one embedding: 8 x 64 in the first layer, 64 x 64 in the second.
constexpr double MACS_PER_WORD = 4608;

struct Sample {
    std::string path;
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::size_t end = 0;                         // where the ELF structures end: the sampled range
    std::vector<ngram::NgramWordCounts> passes;  // the counted words of seeds 1, 2, 3
    std::size_t embeddings = 0;                  // distinct words of the three passes
};

bool looks_like_elf(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    char magic[4] = {};
    return in.read(magic, 4) && magic[0] == 0x7f && magic[1] == 'E' && magic[2] == 'L' &&
           magic[3] == 'F';
}

std::vector<std::pair<std::uintmax_t, fs::path>> candidates() {
    std::vector<std::pair<std::uintmax_t, fs::path>> out;
    std::vector<fs::path> dirs{"/usr/bin", "/usr/lib"};
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/usr/lib", ec)) {
        if (e.is_directory(ec) && e.path().filename().string().find("-linux-gnu") != std::string::npos) {
            dirs.push_back(e.path());
        }
    }
    for (const fs::path& dir : dirs) {
        for (const auto& e : fs::directory_iterator(dir, ec)) {
            if (!e.is_regular_file(ec) || e.is_symlink(ec)) continue;
            const std::uintmax_t size = e.file_size(ec);
            if (ec || size < 16 * 1024 || size > 160u * 1024 * 1024) continue;
            if (looks_like_elf(e.path())) out.emplace_back(size, e.path());
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

bool load(const fs::path& p, Sample& s) {
    std::ifstream in(p, std::ios::binary | std::ios::ate);
    const auto size = static_cast<std::streamoff>(in.tellg());
    if (!in || size <= 0) return false;
    s.bytes.resize(static_cast<std::size_t>(size));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(s.bytes.data()), size)) return false;
    auto header = elf::parse_file_header(Bytes(s.bytes));
    if (!header.is_ok()) return false;
    s.path = p.string();
    s.name = p.filename().string();
    s.end = static_cast<std::size_t>(elf::elf_structures_end(header.value()));
    if (s.end < 4) return false;
    for (const std::uint32_t seed : ngram::NGRAM_SEEDS) {
        s.passes.push_back(ngram::count_ngram_words(Bytes(s.bytes.data(), s.end), seed).value());
        s.embeddings += s.passes.back().words.size();
    }
    return true;
}

// The accepted file nearest above each target size; 8 MiB stands for the
// 5 to 10 MB class of the extraction target.
std::vector<Sample>& samples() {
    static std::vector<Sample> chosen = [] {
        std::vector<Sample> out;
        const auto all = candidates();
        for (std::uintmax_t target :
             {32u << 10, 256u << 10, 2u << 20, 8u << 20, 16u << 20, 64u << 20}) {
            auto it = std::lower_bound(all.begin(), all.end(), std::make_pair(target, fs::path()));
            for (int tries = 0; it != all.end() && tries < 20; ++it, ++tries) {
                Sample s;
                if (load(it->second, s)) {
                    if (out.empty() || out.back().path != s.path) out.push_back(std::move(s));
                    break;
                }
            }
        }
        return out;
    }();
    return chosen;
}

void label(benchmark::State& state, const Sample& s) {
    state.SetLabel(s.path + " (" + std::to_string(s.bytes.size() >> 10) + " KiB, ELF part " +
                   std::to_string(s.end >> 10) + " KiB)");
}

// ---- The two layers on one full chunk ----

// Times of the iterations of a benchmark; their median stands for them.
class Times {
public:
    void add(double seconds) { seconds_.push_back(seconds); }
    double median_ms() {
        if (seconds_.empty()) return 0;
        std::sort(seconds_.begin(), seconds_.end());
        return seconds_[seconds_.size() / 2] * 1e3;
    }

private:
    std::vector<double> seconds_;
};

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

struct ChunkInputs {
    std::vector<double> x;   // 512 x 8 nibble rows
    std::vector<double> h1;  // 512 x 64, the first layer's output
    ChunkInputs() {
        std::uint32_t word = 12345;
        for (std::size_t r = 0; r < ngram::EMBEDDING_CHUNK_ROWS; ++r) {
            word = word * 1664525U + 1013904223U;
            const auto row = ngram::nibble_row(word);
            x.insert(x.end(), row.begin(), row.end());
        }
        h1.resize(ngram::EMBEDDING_CHUNK_ROWS * ngram::EMBEDDING_COLUMNS);
        ngram::dense_prelu_layer(ngram::DenseKernel::Baseline, x.data(),
                                 ngram::EMBEDDING_CHUNK_ROWS, ngram::embedding_w1(),
                                 ngram::embedding_b1(), ngram::embedding_alpha1(), h1.data());
    }
};

const ChunkInputs& chunk_inputs() {
    static const ChunkInputs inputs;
    return inputs;
}

constexpr double CHUNK_GMACS = ngram::EMBEDDING_CHUNK_ROWS * MACS_PER_WORD / 1e9;

// Both layers of the reference: the plain loop, then PReLU as a sweep of its
// own. The second layer reads the fixed first-layer output, so that every
// run does the same work on the same data.
class ReferenceLayers {
public:
    ReferenceLayers() {
        for (ngram::LayerOutput* m : {&h1_, &h2_}) {
            if (!m->values.try_reserve_exact(ROWS * 64)) std::abort();
            m->values.extend(ROWS * 64);
            m->rows = ROWS;
            m->cols = 64;
        }
    }
    void run() {
        const ChunkInputs& in = chunk_inputs();
        ngram::dense_layer_reference(in.x.data(), ROWS, ngram::embedding_w1(),
                                     ngram::embedding_b1(), h1_.values.data());
        ngram::prelu_columns(h1_, ngram::embedding_alpha1());
        ngram::dense_layer_reference(in.h1.data(), ROWS, ngram::embedding_w2(),
                                     ngram::embedding_b2(), h2_.values.data());
        ngram::prelu_columns(h2_, ngram::embedding_alpha2());
        benchmark::DoNotOptimize(h1_.values.data());
        benchmark::DoNotOptimize(h2_.values.data());
        benchmark::ClobberMemory();
    }

private:
    static constexpr std::size_t ROWS = ngram::EMBEDDING_CHUNK_ROWS;
    ngram::LayerOutput h1_;
    ngram::LayerOutput h2_;
};

void BM_LayersReference(benchmark::State& state) {
    ReferenceLayers reference;
    for (auto _ : state) reference.run();
    state.counters["GMAC/s"] =
        benchmark::Counter(CHUNK_GMACS, benchmark::Counter::kIsIterationInvariantRate);
}

// The kernel's time, with the reference run beside it in every iteration:
// the ratio of their medians does not drift with the load of the machine.
void BM_LayersKernel(benchmark::State& state, ngram::DenseKernel kernel) {
    const ChunkInputs& in = chunk_inputs();
    constexpr std::size_t rows = ngram::EMBEDDING_CHUNK_ROWS;
    std::vector<double> h1(rows * 64);
    std::vector<double> h2(rows * 64);
    ReferenceLayers reference;
    Times kernel_times;
    Times reference_times;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        ngram::dense_prelu_layer(kernel, in.x.data(), rows, ngram::embedding_w1(),
                                 ngram::embedding_b1(), ngram::embedding_alpha1(), h1.data());
        ngram::dense_prelu_layer(kernel, in.h1.data(), rows, ngram::embedding_w2(),
                                 ngram::embedding_b2(), ngram::embedding_alpha2(), h2.data());
        benchmark::DoNotOptimize(h1.data());
        benchmark::DoNotOptimize(h2.data());
        benchmark::ClobberMemory();
        const double elapsed = seconds_since(start);
        state.SetIterationTime(elapsed);
        kernel_times.add(elapsed);
        const auto ref_start = std::chrono::steady_clock::now();
        reference.run();
        reference_times.add(seconds_since(ref_start));
    }
    const double kernel_ms = kernel_times.median_ms();
    const double reference_ms = reference_times.median_ms();
    state.counters["GMAC/s"] = CHUNK_GMACS / (kernel_ms / 1e3);
    state.counters["ref_GMAC/s"] = CHUNK_GMACS / (reference_ms / 1e3);
    state.counters["x_reference"] = reference_ms / kernel_ms;
}

// ---- Files ----

void BM_CountWords(benchmark::State& state, const Sample* s) {
    const Bytes data(s->bytes.data(), s->end);
    for (auto _ : state) {
        auto counts = ngram::count_ngram_words(data, 1);
        benchmark::DoNotOptimize(counts);
    }
    label(state, *s);
}

void BM_Pass(benchmark::State& state, const Sample* s) {
    const Bytes data(s->bytes.data(), s->end);
    for (auto _ : state) {
        auto block = ngram::ngram_embedding_pass(data, 1);
        benchmark::DoNotOptimize(block);
    }
    label(state, *s);
    state.counters["distinct_words"] = static_cast<double>(s->passes[0].words.size());
}

// The embeddings of the file's three passes, with nothing else of a pass.
void embed_passes(const Sample& s, ngram::EmbeddingBuffers& buffers) {
    for (const ngram::NgramWordCounts& pass : s.passes) {
        for (std::size_t chunk = 0; ngram::EMBEDDING_CHUNK_ROWS * chunk < pass.words.size();
             ++chunk) {
            const ngram::LayerOutput& h = ngram::embed_ngram_chunk(pass.words, chunk, buffers);
            benchmark::DoNotOptimize(h.values.data());
        }
    }
}

// What zelt_fx_elf does with the file after its argument checks: every
// feature, the serialized buffer handed to the caller and released here.
// Its time, with the file's embeddings alone timed beside it in every
// iteration, and its peak heap use.
void BM_Extraction(benchmark::State& state, const Sample* s) {
    const Bytes file(s->bytes.data(), s->bytes.size());
    auto extract = [&] {
        SerializedFeatureVectors fvs{nullptr, 0};
        if (api::extract_serialized_feature_vectors(file, &fvs) != quorelfxp::FxStatus::Success) {
            std::abort();
        }
        std::free(fvs.data);
    };
    heap_meter::start();
    extract();
    const std::size_t peak = heap_meter::peak_since_start();
    ngram::EmbeddingBuffers buffers;
    Times extract_times;
    Times embed_times;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        extract();
        const double elapsed = seconds_since(start);
        state.SetIterationTime(elapsed);
        extract_times.add(elapsed);
        const auto embed_start = std::chrono::steady_clock::now();
        embed_passes(*s, buffers);
        embed_times.add(seconds_since(embed_start));
    }
    label(state, *s);
    const double extract_ms = extract_times.median_ms();
    const double embed_ms = embed_times.median_ms();
    state.counters["embeddings"] = static_cast<double>(s->embeddings);
    state.counters["embed_ms"] = embed_ms;
    state.counters["embed_GMAC/s"] =
        static_cast<double>(s->embeddings) * MACS_PER_WORD / 1e9 / (embed_ms / 1e3);
    state.counters["x_embed"] = extract_ms / embed_ms;
    state.counters["peak_heap_MiB"] = static_cast<double>(peak) / (1 << 20);
}

// ---- Summary ----

struct Measured {
    double ms = 0;  // real time per iteration
    std::map<std::string, double> counters;
};

// The console output as usual, then the figures side by side.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // With repetitions, the median stands for the benchmark.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
            const std::string name = run.run_name.function_name;
            if (run.run_type == Run::RT_Iteration && medians_.count(name) != 0) continue;
            if (run.run_type == Run::RT_Aggregate) medians_[name] = true;
            Measured m;
            m.ms = run.GetAdjustedRealTime() * ms_per_unit(run.time_unit);
            for (const auto& [key, counter] : run.counters) m.counters[key] = counter.value;
            results_[name] = m;
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nEmbedding layers on a %zu-row chunk, each kernel beside the reference\n",
                    ngram::EMBEDDING_CHUNK_ROWS);
        std::printf("  %-10s %10s %14s %12s\n", "kernel", "GMAC/s", "reference", "x reference");
        if (const Measured* ref = find("Layers/reference")) {
            std::printf("  %-10s %10.2f\n", "reference", ref->counters.at("GMAC/s"));
        }
        for (const std::string& code : kernel_names()) {
            const Measured* m = find("Layers/" + code);
            if (m == nullptr) continue;
            std::printf("  %-10s %10.2f %14.2f %12.2f\n", code.c_str(), m->counters.at("GMAC/s"),
                        m->counters.at("ref_GMAC/s"), m->counters.at("x_reference"));
        }
        std::printf("\nExecutables (kernel %s)\n",
                    std::string(ngram::dense_kernel_name(ngram::widest_dense_kernel())).c_str());
        std::printf("  %-34s %7s %7s %9s %8s %9s %10s %11s %9s\n", "file", "KiB", "words",
                    "count ms", "pass ms", "embed ms", "extract ms", "x embed", "peak MiB");
        for (const Sample& s : samples()) {
            const Measured* count = find("CountWords/" + s.name);
            const Measured* pass = find("Pass/" + s.name);
            const Measured* whole = find("Extraction/" + s.name);
            auto counter = [&](const char* key) {
                return whole != nullptr ? format("%.2f", whole->counters.at(key))
                                        : std::string("-");
            };
            std::printf("  %-34s %7zu %7zu %9s %8s %9s %10s %11s %9s\n", s.name.c_str(),
                        s.bytes.size() >> 10, s.embeddings, ms(count).c_str(), ms(pass).c_str(),
                        counter("embed_ms").c_str(), ms(whole).c_str(), counter("x_embed").c_str(),
                        counter("peak_heap_MiB").c_str());
        }
    }

    static std::vector<std::string> kernel_names() {
        std::vector<std::string> codes;
        for (const ngram::DenseKernel k : ngram::supported_dense_kernels()) {
            codes.emplace_back(ngram::dense_kernel_name(k));
        }
        return codes;
    }

private:
    static double ms_per_unit(benchmark::TimeUnit unit) {
        switch (unit) {
            case benchmark::kNanosecond: return 1e-6;
            case benchmark::kMicrosecond: return 1e-3;
            case benchmark::kMillisecond: return 1.0;
            case benchmark::kSecond: return 1e3;
        }
        return 1.0;
    }
    static std::string format(const char* fmt, double v) {
        char buf[32];
        std::snprintf(buf, sizeof buf, fmt, v);
        return buf;
    }
    static std::string ms(const Measured* m) { return m != nullptr ? format("%.2f", m->ms) : "-"; }
    const Measured* find(const std::string& name) const {
        const auto it = results_.find(name);
        return it != results_.end() ? &it->second : nullptr;
    }

    std::map<std::string, Measured> results_;
    std::map<std::string, bool> medians_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("Layers/reference", BM_LayersReference);
    for (const ngram::DenseKernel k : ngram::supported_dense_kernels()) {
        benchmark::RegisterBenchmark(("Layers/" + std::string(ngram::dense_kernel_name(k))).c_str(),
                                     BM_LayersKernel, k)
            ->UseManualTime();
    }
    for (const Sample& s : samples()) {
        benchmark::RegisterBenchmark(("CountWords/" + s.name).c_str(), BM_CountWords, &s)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("Pass/" + s.name).c_str(), BM_Pass, &s)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("Extraction/" + s.name).c_str(), BM_Extraction, &s)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime();
    }
    if (samples().empty()) std::fprintf(stderr, "no executables found to measure\n");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
