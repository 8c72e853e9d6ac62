/*
 * libquorelfxp: machine-learning verdicts on ELF executables.
 *
 * Two services: feature extraction (zelt_fx_elf) turns the bytes of an ELF
 * file into a serialized, checksummed buffer of feature vectors, and
 * prediction (zelt_predict_elf) turns such a buffer into two verdict records.
 * The library's own code reads no files and starts no threads (the tree
 * library it links reads the CPU quota files of its control group), and it
 * may be called from any number of threads at once.
 */
#ifndef QUORELFXP_H
#define QUORELFXP_H

#include <stdint.h>

#if defined(QUORELFXP_BUILDING)
#define QUORELFXP_API __attribute__((visibility("default")))
#else
#define QUORELFXP_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result of zelt_fx_elf. On every value but ZELT_FX_SUCCESS, *out_fvs is
 * {NULL, 0} (except for a null buffer, which leaves it untouched). */
typedef uint32_t FxStatus;
enum {
    ZELT_FX_SUCCESS = 0,                       /* out_fvs holds the serialized buffer */
    ZELT_FX_INTERNAL_ERROR = 1,                /* internal failure or null pointer argument */
    ZELT_FX_INVALID_ELF = 2,                   /* not an ELF header the library can read */
    ZELT_FX_BUFFER_TOO_LARGE = 3,              /* more than ZELT_SENSOR_LINUX_FX_MAX_BUFFER_LENGTH bytes */
    ZELT_FX_PROGRAM_HEADERS_OUT_OF_BOUNDS = 4, /* the first program header ends past the buffer */
    ZELT_FX_UNSUPPORTED_MACHINE = 5            /* not x86, x86-64, 32-bit Arm or 64-bit Arm */
};

/* Result of zelt_predict_elf. The two records are written only on
 * ZELT_PREDICT_SUCCESS. */
typedef uint32_t PredictStatus;
enum {
    ZELT_PREDICT_SUCCESS = 0,                                      /* both records written */
    ZELT_PREDICT_INTERNAL_ERROR = 1,                               /* internal failure or null pointer argument; after a
                                                                      failure while the model was in use, every later call */
    ZELT_PREDICT_SERIALIZED_FEATURE_VECTORS_INCORRECT_LENGTH = 2,  /* a length or shape test failed */
    ZELT_PREDICT_SERIALIZED_FEATURE_VECTORS_CHECKSUM_FAILURE = 3,  /* the Adler-32 trailer does not match */
    ZELT_PREDICT_SERIALIZED_FEATURE_VECTORS_METADATA_FAILURE = 4,  /* unreadable or unsupported metadata */
    ZELT_PREDICT_SERIALIZED_LENGTH_OVERFLOWS_USIZE = 5,            /* reserved, never returned */
    ZELT_PREDICT_PREDICTION_FAILURE = 6                            /* the tree model could not be loaded or evaluated
                                                                      (reason on standard error); a later call retries */
};

/* A serialized buffer of feature vectors, allocated with malloc by
 * zelt_fx_elf and owned by the caller, who releases it with
 * zelt_serialized_feature_vectors_free(data, len). */
typedef struct SerializedFeatureVectors {
    uint8_t* data; /* null when there is none */
    uint64_t len;  /* 0 when there is none */
} SerializedFeatureVectors;

/* One verdict. Bytes 2 and 3 are padding and never written. */
typedef struct Prediction {
    uint16_t architecture; /* the file's e_machine number */
    uint32_t level;        /* confidence level 0 to 4 */
    float score;           /* the model's score in [0, 1] */
} Prediction;

/* Extracts the feature vectors of the buffer_len bytes at buffer (an ELF
 * file read into memory; only read, and not referenced after the call). On
 * success *out_fvs holds a new buffer that the caller owns and releases with
 * zelt_serialized_feature_vectors_free. Thread-safe. */
QUORELFXP_API FxStatus zelt_fx_elf(const uint8_t* buffer, uint64_t buffer_len,
                                   SerializedFeatureVectors* out_fvs);

/* The extractor version, 5. */
QUORELFXP_API uint32_t zelt_fx_elf_version(void);

/* Releases a buffer returned by zelt_fx_elf (pass the record's two fields).
 * Does nothing when data is null or len is 0. Release each buffer once. */
QUORELFXP_API void zelt_serialized_feature_vectors_free(uint8_t* data, uint64_t len);

/* Scores a buffer written by zelt_fx_elf (possibly elsewhere or earlier):
 * out_dirty_prediction receives the verdict on malicious software,
 * out_pup_adware_prediction always level 0 and score 0.0; both carry the
 * file's machine number. Written only on success. Thread-safe; the first call
 * loads the built-in model. */
QUORELFXP_API PredictStatus zelt_predict_elf(const uint8_t* serialized_feature_vectors,
                                             uint64_t serialized_feature_vectors_len,
                                             Prediction* out_dirty_prediction,
                                             Prediction* out_pup_adware_prediction);

/* The predictor version, 15. */
QUORELFXP_API uint32_t zelt_predict_elf_version(void);

/* The library version 1.5.0 as major << 20 | minor << 10 | patch. */
QUORELFXP_API uint32_t zelt_sensor_linux_version_number(void);

/* "1.5.0"; the same address on every call, never to be freed. */
QUORELFXP_API const char* zelt_sensor_linux_version_string(void);

/* The largest input zelt_fx_elf accepts, 200000000 bytes. */
QUORELFXP_API extern const uint64_t ZELT_SENSOR_LINUX_FX_MAX_BUFFER_LENGTH;

#ifdef __cplusplus
}
#endif

#endif /* QUORELFXP_H */
