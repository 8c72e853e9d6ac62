// Times the byte n-gram features on executables of this machine, from tens of
// KiB to tens of MiB: the whole extraction (three passes), the sampling and
// counting of one pass, and the embedding network on full chunks.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "elf/file_header.h"
#include "elf/structures_end.h"
#include "ngram/embedding.h"
#include "ngram/ngram_features.h"
#include "ngram/ngram_words.h"

namespace fs = std::filesystem;
using namespace quorelfxp;

namespace {

struct Sample {
    std::string path;
    std::vector<std::uint8_t> bytes;
    std::size_t end = 0;  // where the ELF structures end: the sampled range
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
    s.end = static_cast<std::size_t>(elf::elf_structures_end(header.value()));
    return s.end >= 4;
}

// The accepted file nearest to each target size.
std::vector<Sample>& samples() {
    static std::vector<Sample> chosen = [] {
        std::vector<Sample> out;
        const auto all = candidates();
        for (std::uintmax_t target : {32u << 10, 256u << 10, 2u << 20, 16u << 20, 64u << 20}) {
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

void BM_Extraction(benchmark::State& state, const Sample* s) {
    const Bytes data(s->bytes.data(), s->end);
    const std::size_t distinct = ngram::count_ngram_words(data, 1).value().words.size();
    for (auto _ : state) {
        auto blocks = ngram::extract_ngram_embedding_features(data);
        benchmark::DoNotOptimize(blocks);
    }
    label(state, *s);
    state.counters["distinct_words"] = static_cast<double>(distinct);
    state.counters["pass_time"] = benchmark::Counter(
        3, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    // Only distinct words are embedded: 8*64 + 64*64 multiply-adds each.
    state.counters["MAC/s"] = benchmark::Counter(static_cast<double>(distinct) * 4608 * 3,
                                                 benchmark::Counter::kIsIterationInvariantRate);
}

void BM_CountWords(benchmark::State& state, const Sample* s) {
    const Bytes data(s->bytes.data(), s->end);
    for (auto _ : state) {
        auto counts = ngram::count_ngram_words(data, 1);
        benchmark::DoNotOptimize(counts);
    }
    label(state, *s);
}

void BM_EmbedChunk(benchmark::State& state) {
    Vec<std::uint32_t> words;
    std::uint32_t x = 12345;
    for (int i = 0; i < 512; ++i) words.push_back(x = x * 1664525U + 1013904223U);
    ngram::NibbleRowBuffer buffer;
    for (auto _ : state) {
        auto h = ngram::embed_ngram_words(words, 0, buffer);
        benchmark::DoNotOptimize(h.values.data());
    }
    state.counters["MAC/s"] =
        benchmark::Counter(512.0 * 4608, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_EmbedChunk);

}  // namespace

int main(int argc, char** argv) {
    for (const Sample& s : samples()) {
        const std::string name = fs::path(s.path).filename().string();
        benchmark::RegisterBenchmark(("Extraction/" + name).c_str(), BM_Extraction, &s)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("CountWords/" + name).c_str(), BM_CountWords, &s)
            ->Unit(benchmark::kMillisecond);
    }
    if (samples().empty()) std::fprintf(stderr, "no executables found to measure\n");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
