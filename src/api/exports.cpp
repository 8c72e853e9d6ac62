// The eight symbols of the shared object; nothing else is exported.
#include <cstdlib>

#include "api/extract.h"
#include "api/guard.h"
#include "api/version.h"
#include "predict/predict.h"
#include "quorelfxp.h"

namespace qx = quorelfxp;

namespace {

// The exported constant and the size test both take their value from here, so they cannot drift
// apart.
constexpr std::uint64_t MAX_BUFFER_LENGTH = 200000000;

}  // namespace

extern "C" {

// A const at namespace scope is local to its file by default in C++; extern gives it the external
// linkage that callers of the library need.
extern const uint64_t ZELT_SENSOR_LINUX_FX_MAX_BUFFER_LENGTH = MAX_BUFFER_LENGTH;

QUORELFXP_API FxStatus zelt_fx_elf(const uint8_t* buffer, uint64_t buffer_len,
                                   SerializedFeatureVectors* out_fvs) {
    return qx::api::run_guarded<qx::FxStatus>([&] {
        // Both checks must come before the record is cleared, since clearing writes through
        // out_fvs. A null buffer therefore leaves the caller's record as it was.
        qx::check(buffer != nullptr, "assertion failed: !buffer.is_null()");
        qx::check(out_fvs != nullptr, "assertion failed: !out_fvs.is_null()");
        *out_fvs = SerializedFeatureVectors{nullptr, 0};
        // The limit itself is accepted: 200000000 bytes go on to extraction, 200000001 do not. The
        // test also comes before the cast to size_t, so the cast cannot drop bits.
        if (buffer_len > MAX_BUFFER_LENGTH) {
            return qx::FxStatus::BufferTooLarge;
        }
        return qx::api::extract_serialized_feature_vectors(
            qx::Bytes(buffer, static_cast<std::size_t>(buffer_len)), out_fvs);
    });
}

QUORELFXP_API uint32_t zelt_fx_elf_version(void) { return qx::api::EXTRACTOR_VERSION; }

QUORELFXP_API void zelt_serialized_feature_vectors_free(uint8_t* data, uint64_t len) {
    // A non-null pointer with len 0 is left alone, so callers must pass the len they received
    // along with data.
    if (data != nullptr && len != 0) {
        std::free(data);
    }
}

QUORELFXP_API PredictStatus zelt_predict_elf(const uint8_t* serialized_feature_vectors,
                                             uint64_t serialized_feature_vectors_len,
                                             Prediction* out_dirty_prediction,
                                             Prediction* out_pup_adware_prediction) {
    // Arguments go on unchecked, null pointers included; the guard turns an internal failure
    // raised further down into a status number.
    return qx::api::run_guarded<qx::PredictStatus>([&] {
        return qx::predict::predict_serialized_feature_vectors(
            serialized_feature_vectors, serialized_feature_vectors_len, out_dirty_prediction,
            out_pup_adware_prediction);
    });
}

QUORELFXP_API uint32_t zelt_predict_elf_version(void) { return qx::api::PREDICTOR_VERSION; }

QUORELFXP_API uint32_t zelt_sensor_linux_version_number(void) { return qx::api::LIBRARY_VERSION_NUMBER; }

QUORELFXP_API const char* zelt_sensor_linux_version_string(void) {
    return qx::api::LIBRARY_VERSION_STRING;
}

}  // extern "C"
