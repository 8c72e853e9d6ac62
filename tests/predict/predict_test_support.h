// Serialized buffers for the prediction tests: written by the system's own
// writer, or assembled by hand for shapes that the writer never produces.
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "predict/predict.h"
#include "support/failure.h"
#include "vectors/metadata.h"
#include "vectors/serialized_buffer.h"
#include "reference_adler32.h"

namespace qx_test {

using Buffer = std::vector<std::uint8_t>;
using quorelfxp::vectors::ExtractionMetadata;

inline Buffer written(const std::vector<float>& values, const ExtractionMetadata& e) {
    auto block = quorelfxp::vectors::serialize_feature_vectors(values, e);
    auto b = block.bytes();
    return Buffer(b.begin(), b.end());
}


inline void put_be32(Buffer& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (24 - 8 * i)));
}

// n vectors of l values (all 0.5) under the given record.
inline Buffer assembled(std::uint32_t n, std::uint32_t l, const ExtractionMetadata& e) {
    auto text = quorelfxp::vectors::serialize_metadata(quorelfxp::vectors::V1{n, l, e});
    Buffer b;
    put_be32(b, static_cast<std::uint32_t>(text.size()));
    for (char c : text) b.push_back(static_cast<std::uint8_t>(c));
    for (std::uint64_t i = 0; i < std::uint64_t{n} * l; ++i) put_be32(b, 0x3F000000u);
    put_be32(b, quorelfxp::testing::reference_adler32(b.data(), b.size()));
    return b;
}

// Feature values in the shapes that extraction gives: flags, counts, sizes,
// byte shares and pooled statistics, some absent; differs with the seed.
inline std::vector<float> feature_values(std::size_t count, std::uint64_t seed) {
    std::vector<float> v(count);
    std::uint64_t s = seed * 0x9E3779B97F4A7C15ull + 1;
    for (std::size_t i = 0; i < count; ++i) {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        const std::uint32_t x = static_cast<std::uint32_t>(s >> 33);
        switch (x % 6) {
            case 0: v[i] = static_cast<float>(x % 2); break;
            case 1: v[i] = static_cast<float>(x % 64); break;
            case 2: v[i] = static_cast<float>(x % 5000000); break;
            case 3: v[i] = static_cast<float>(x % 1000) / 10000.0f; break;
            case 4: v[i] = std::numeric_limits<float>::quiet_NaN(); break;
            default: v[i] = static_cast<float>(x % 2001) / 1000.0f - 1.0f; break;
        }
    }
    return v;
}

inline quorelfxp::PredictStatus predict(quorelfxp::predict::ModelImageSource image, const Buffer& b,
                                        Prediction* dirty, Prediction* pup) {
    return quorelfxp::predict::predict_with_model_image(image, b.data(), b.size(), dirty, pup);
}

// Fills a record, padding included, with a marker byte, to see which bytes
// a call writes. (A copy of a record need not copy its padding.)
inline void mark(Prediction& p) { std::memset(&p, 0xAB, sizeof p); }

inline bool untouched(const Prediction& p) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&p);
    for (std::size_t i = 0; i < sizeof p; ++i) {
        if (bytes[i] != 0xAB) return false;
    }
    return true;
}


inline std::string message_of(const quorelfxp::InternalFailure& f) {
    return std::string(f.message().data(), f.message().size());
}

inline std::size_t count_of(const std::string& haystack, const std::string& needle) {
    std::size_t n = 0;
    for (std::size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
    return n;
}

}  // namespace qx_test
