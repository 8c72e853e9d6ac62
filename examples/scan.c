/* Runs the library on files named on the command line and prints, per file,
 * the extraction status and the verdict. Uses only the public header. */
#include <stdio.h>
#include <stdlib.h>

#include "quorelfxp.h"

static const char* fx_status_name(FxStatus s) {
    switch (s) {
        case ZELT_FX_SUCCESS: return "Success";
        case ZELT_FX_INTERNAL_ERROR: return "InternalError";
        case ZELT_FX_INVALID_ELF: return "InvalidElf";
        case ZELT_FX_BUFFER_TOO_LARGE: return "BufferTooLarge";
        case ZELT_FX_PROGRAM_HEADERS_OUT_OF_BOUNDS: return "ProgramHeadersOutOfBounds";
        case ZELT_FX_UNSUPPORTED_MACHINE: return "UnsupportedMachine";
        default: return "unknown status";
    }
}

static const char* predict_status_name(PredictStatus s) {
    switch (s) {
        case ZELT_PREDICT_SUCCESS: return "Success";
        case ZELT_PREDICT_INTERNAL_ERROR: return "InternalError";
        case ZELT_PREDICT_SERIALIZED_FEATURE_VECTORS_INCORRECT_LENGTH: return "SerializedFeatureVectorsIncorrectLength";
        case ZELT_PREDICT_SERIALIZED_FEATURE_VECTORS_CHECKSUM_FAILURE: return "SerializedFeatureVectorsChecksumFailure";
        case ZELT_PREDICT_SERIALIZED_FEATURE_VECTORS_METADATA_FAILURE: return "SerializedFeatureVectorsMetadataFailure";
        case ZELT_PREDICT_SERIALIZED_LENGTH_OVERFLOWS_USIZE: return "SerializedLengthOverflowsUsize";
        case ZELT_PREDICT_PREDICTION_FAILURE: return "PredictionFailure";
        default: return "unknown status";
    }
}

/* Reads a whole file into memory; returns 0 on success. */
static int read_file(const char* path, uint8_t** data, size_t* len) {
    FILE* f = fopen(path, "rb");
    if (f == NULL) {
        return -1;
    }
    size_t cap = 1 << 16, used = 0;
    uint8_t* buf = malloc(cap);
    while (buf != NULL) {
        size_t n = fread(buf + used, 1, cap - used, f);
        used += n;
        if (used < cap) {
            break;
        }
        uint8_t* bigger = realloc(buf, cap * 2);
        if (bigger == NULL) {
            free(buf);
            buf = NULL;
            break;
        }
        buf = bigger;
        cap *= 2;
    }
    int failed = buf == NULL || ferror(f);
    fclose(f);
    if (failed) {
        free(buf);
        return -1;
    }
    *data = buf;
    *len = used;
    return 0;
}

static int scan(const char* path) {
    uint8_t* data = NULL;
    size_t len = 0;
    if (read_file(path, &data, &len) != 0) {
        fprintf(stderr, "%s: cannot read the file\n", path);
        return 1;
    }
    SerializedFeatureVectors fvs = {NULL, 0};
    FxStatus fx = zelt_fx_elf(data, len, &fvs);
    free(data);
    printf("%s: extraction %s (%u)", path, fx_status_name(fx), (unsigned)fx);
    if (fx != ZELT_FX_SUCCESS) {
        printf("\n");
        return 0;
    }
    printf(", %llu bytes of features\n", (unsigned long long)fvs.len);
    Prediction dirty, pup;
    PredictStatus ps = zelt_predict_elf(fvs.data, fvs.len, &dirty, &pup);
    zelt_serialized_feature_vectors_free(fvs.data, fvs.len);
    if (ps != ZELT_PREDICT_SUCCESS) {
        printf("%s: prediction %s (%u)\n", path, predict_status_name(ps), (unsigned)ps);
        return 0;
    }
    printf("%s: dirty: architecture %u, level %u, score %.6f\n", path, (unsigned)dirty.architecture,
           (unsigned)dirty.level, (double)dirty.score);
    printf("%s: pup_adware: architecture %u, level %u, score %.6f\n", path, (unsigned)pup.architecture,
           (unsigned)pup.level, (double)pup.score);
    return 0;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s FILE...\n", argv[0]);
        return 2;
    }
    printf("libquorelfxp %s\n", zelt_sensor_linux_version_string());
    int rc = 0;
    for (int i = 1; i < argc; ++i) {
        rc |= scan(argv[i]);
    }
    return rc;
}
