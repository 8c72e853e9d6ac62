// Prediction on arbitrary bytes and, through a custom mutator, on mutations of
// valid extraction buffers whose Adler-32 trailer is recomputed, so that the
// mutations get past the checksum into the metadata and shape checks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <zlib.h>

#include "quorelfxp.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const uint8_t empty = 0;
    Prediction dirty{7, 7, 7.0f}, pup{7, 7, 7.0f};
    PredictStatus status = zelt_predict_elf(size == 0 ? &empty : data, size, &dirty, &pup);
    if (status == ZELT_PREDICT_SERIALIZED_LENGTH_OVERFLOWS_USIZE || status > ZELT_PREDICT_PREDICTION_FAILURE) {
        std::abort();
    }
    if (status == ZELT_PREDICT_SUCCESS) {
        if (dirty.level > 4 || pup.level != 0 || pup.score != 0.0f || pup.architecture != dirty.architecture) {
            std::abort();
        }
    } else if (dirty.level != 7 || pup.level != 7) {
        std::abort();  // records are written only on success
    }
    return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size, unsigned int seed) {
    size = LLVMFuzzerMutate(data, size, max_size);
    // Most of the time keep the trailer valid; sometimes leave it as mutated.
    if (size >= 8 && seed % 8 != 0) {
        uLong sum = adler32(adler32(0L, Z_NULL, 0), data, static_cast<uInt>(size - 4));
        data[size - 4] = static_cast<uint8_t>(sum >> 24);
        data[size - 3] = static_cast<uint8_t>(sum >> 16);
        data[size - 2] = static_cast<uint8_t>(sum >> 8);
        data[size - 1] = static_cast<uint8_t>(sum);
    }
    return size;
}
