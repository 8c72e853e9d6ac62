// Extraction on arbitrary bytes: every input yields a status, nothing leaks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "quorelfxp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const uint8_t empty = 0;
    SerializedFeatureVectors fvs{nullptr, 0};
    FxStatus status = zelt_fx_elf(size == 0 ? &empty : data, size, &fvs);
    if (status > ZELT_FX_UNSUPPORTED_MACHINE || status == ZELT_FX_INTERNAL_ERROR) {
        std::abort();  // no input may reach an internal failure or an unknown status
    }
    if ((status == ZELT_FX_SUCCESS) != (fvs.data != nullptr)) {
        std::abort();
    }
    if (status == ZELT_FX_SUCCESS) {
        Prediction dirty, pup;
        // Whatever extraction writes, prediction accepts.
        if (zelt_predict_elf(fvs.data, fvs.len, &dirty, &pup) != ZELT_PREDICT_SUCCESS) {
            std::abort();
        }
        zelt_serialized_feature_vectors_free(fvs.data, fvs.len);
    }
    return 0;
}
