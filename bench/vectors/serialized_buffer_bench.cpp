/*
 * Times writing, reading and rejecting a serialized feature buffer, and reading its metadata text
 * alone. Each benchmark builds its input once before the timed loop, from the same synthetic
 * values or metadata constant, so that setup stays out of the timing. Results pass through
 * DoNotOptimize, which keeps the compiler from dropping the work.
 */
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "vectors/serialized_buffer.h"

using namespace quorelfxp;
using namespace quorelfxp::vectors;

namespace {

// The shape that extraction writes for an x86-64 file: one vector of 3 x 875 values.
std::vector<float> extraction_values() {
    std::vector<float> values(2625);
    // Quarter steps from -100 to 556, all exact in a float.
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i) * 0.25f - 100.0f;
    return values;
}

const ExtractionMetadata X86_64{62, 3, 875, 5};

void BM_ReadExtractionBuffer(benchmark::State& state) {
    const SerializedBlock block = serialize_feature_vectors(extraction_values(), X86_64);
    for (auto _ : state) {
        auto read = deserialize_feature_vectors(block.bytes());
        benchmark::DoNotOptimize(read);
    }
    // Set after the loop, when the iteration count is final.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(block.bytes().size()));
}
BENCHMARK(BM_ReadExtractionBuffer)->Unit(benchmark::kMicrosecond);

// The reader's first check alone: the Adler-32 trailer fails.
void BM_RejectCorruptExtractionBuffer(benchmark::State& state) {
    const SerializedBlock block = serialize_feature_vectors(extraction_values(), X86_64);
    std::vector<std::uint8_t> corrupt(block.bytes().begin(), block.bytes().end());
    // The values alone take 2625 x 4 = 10500 bytes, so index 5000 exists; one flipped bit is
    // enough to change the checksum.
    corrupt[5000] ^= 1;
    for (auto _ : state) {
        auto read = deserialize_feature_vectors(Bytes(corrupt.data(), corrupt.size()));
        benchmark::DoNotOptimize(read);
    }
}
BENCHMARK(BM_RejectCorruptExtractionBuffer)->Unit(benchmark::kMicrosecond);

void BM_WriteExtractionBuffer(benchmark::State& state) {
    const std::vector<float> values = extraction_values();
    for (auto _ : state) {
        // The block is destroyed inside the loop, so its release is timed too.
        SerializedBlock block = serialize_feature_vectors(values, X86_64);
        benchmark::DoNotOptimize(block.bytes().data());
    }
}
BENCHMARK(BM_WriteExtractionBuffer)->Unit(benchmark::kMicrosecond);

void BM_ReadMetadata(benchmark::State& state) {
    // 2625 is 3 x 875, the value count that X86_64 describes.
    const String text = serialize_metadata(V1{1, 2625, X86_64});
    const Bytes bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    for (auto _ : state) {
        auto read = deserialize_metadata(bytes);
        benchmark::DoNotOptimize(read);
    }
}
BENCHMARK(BM_ReadMetadata)->Unit(benchmark::kMicrosecond);

}  // namespace
