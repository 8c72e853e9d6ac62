/* Runs the library on files named on the command line and prints, per file,
 * the extraction status and the verdict. Uses only the public header.
 *
 * Exit status: 0 when every file was read and answered (a file that is not
 * ELF, or that extraction refuses, is an answer); 1 when a file could not be
 * read or scoring failed; 2 for a usage error. */
#define _POSIX_C_SOURCE 200809L

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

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

static const char* program = "quorelfxp-scan";

/* The first failure to write standard output, kept so that the exit status
 * and the message can say so at the end. */
static int output_errno = 0;

/* Keeps the reason of the first failed write to standard output; errno was
 * cleared before the call, and a failure that sets none is an I/O error. */
static void note_output_failure(void) {
    if (output_errno == 0) {
        output_errno = errno != 0 ? errno : EIO;
    }
}

/* Flushes standard output, noting a failure. */
static void flush_output(void) {
    errno = 0;
    if (fflush(stdout) != 0) {
        note_output_failure();
    }
}

#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
static void say(const char* format, ...) {
    va_list args;
    va_start(args, format);
    errno = 0;
    int written = vfprintf(stdout, format, args);
    va_end(args);
    if (written < 0) {
        note_output_failure();
    }
}

/* Errors go to standard error after everything already said on standard
 * output, so that a reader of both sees them in the order they happened. */
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
static void complain(const char* format, ...) {
    flush_output();
    va_list args;
    va_start(args, format);
    fprintf(stderr, "%s: ", program);
    vfprintf(stderr, format, args);
    va_end(args);
    fputc('\n', stderr);
}

static void usage(FILE* to) {
    fprintf(to, "usage: %s [--] FILE...\n", program);
}

/* Reads the whole regular file open at fd into *data (never null, so that an
 * empty file is still a buffer), or says why not and returns -1. Files over
 * the library's limit are not read: *too_large is set instead. */
static int read_open_file(int fd, const char* path, uint8_t** data, size_t* len, int* too_large) {
    struct stat st;
    if (fstat(fd, &st) != 0) {
        complain("cannot read %s: %s", path, strerror(errno));
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        complain("cannot read %s: %s", path, S_ISDIR(st.st_mode) ? strerror(EISDIR) : "not a regular file");
        return -1;
    }
    if (st.st_size < 0 || (uint64_t)st.st_size > ZELT_SENSOR_LINUX_FX_MAX_BUFFER_LENGTH) {
        *too_large = 1;
        return 0;
    }
    size_t size = (size_t)st.st_size;
    uint8_t* buf = malloc(size > 0 ? size : 1);
    if (buf == NULL) {
        complain("cannot read %s: %s", path, strerror(ENOMEM));
        return -1;
    }
    /* The size seen by fstat is the snapshot taken: a file that shrinks
     * meanwhile gives what it still has, one that grows its first bytes. */
    size_t used = 0;
    while (used < size) {
        ssize_t n = read(fd, buf + used, size - used);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            complain("cannot read %s: %s", path, strerror(errno));
            free(buf);
            return -1;
        }
        if (n == 0) {
            break;
        }
        used += (size_t)n;
    }
    *data = buf;
    *len = used;
    return 0;
}

static int read_file(const char* path, uint8_t** data, size_t* len, int* too_large) {
    /* Non-blocking, so that a FIFO is refused rather than waited on. */
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        complain("cannot read %s: %s", path, strerror(errno));
        return -1;
    }
    int rc = read_open_file(fd, path, data, len, too_large);
    close(fd);
    return rc;
}

/* Returns 0 when the file got its answer, 1 when it could not. */
static int scan(const char* path) {
    uint8_t* data = NULL;
    size_t len = 0;
    int too_large = 0;
    if (read_file(path, &data, &len, &too_large) != 0) {
        return 1;
    }
    if (too_large) {
        /* What the library would answer, without reading the file first. */
        say("%s: extraction %s (%u)\n", path, fx_status_name(ZELT_FX_BUFFER_TOO_LARGE),
            (unsigned)ZELT_FX_BUFFER_TOO_LARGE);
        return 0;
    }
    SerializedFeatureVectors fvs = {NULL, 0};
    FxStatus fx = zelt_fx_elf(data, len, &fvs);
    free(data);
    if (fx == ZELT_FX_INTERNAL_ERROR || fx > ZELT_FX_UNSUPPORTED_MACHINE) {
        complain("cannot extract %s: %s (%u)", path, fx_status_name(fx), (unsigned)fx);
        return 1;
    }
    if (fx != ZELT_FX_SUCCESS) {
        say("%s: extraction %s (%u)\n", path, fx_status_name(fx), (unsigned)fx);
        return 0;
    }
    say("%s: extraction %s (%u), %llu bytes of features\n", path, fx_status_name(fx), (unsigned)fx,
        (unsigned long long)fvs.len);
    Prediction dirty, pup;
    PredictStatus ps = zelt_predict_elf(fvs.data, fvs.len, &dirty, &pup);
    zelt_serialized_feature_vectors_free(fvs.data, fvs.len);
    if (ps != ZELT_PREDICT_SUCCESS) {
        complain("cannot predict %s: %s (%u)", path, predict_status_name(ps), (unsigned)ps);
        return 1;
    }
    say("%s: dirty: architecture %u, level %u, score %.6f\n", path, (unsigned)dirty.architecture,
        (unsigned)dirty.level, (double)dirty.score);
    say("%s: pup_adware: architecture %u, level %u, score %.6f\n", path, (unsigned)pup.architecture,
        (unsigned)pup.level, (double)pup.score);
    return 0;
}

int main(int argc, char** argv) {
    if (argc > 0 && argv[0] != NULL && argv[0][0] != '\0') {
        const char* slash = strrchr(argv[0], '/');
        program = slash != NULL ? slash + 1 : argv[0];
    }
    /* Line by line even into a pipe: the library's own reports and ours on
     * standard error then fall between the lines they belong between. */
    setvbuf(stdout, NULL, _IOLBF, 0);

    /* Options first, all of them, so that a usage error scans nothing. The
     * file names are gathered at the front of argv. */
    int files = 0;
    int options_done = 0;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (!options_done && arg[0] == '-' && arg[1] != '\0') {
            if (strcmp(arg, "--") == 0) {
                options_done = 1;
            } else if (strcmp(arg, "-h") == 0 || strcmp(arg, "--help") == 0) {
                usage(stdout);
                return 0;
            } else {
                complain("unknown option '%s'", arg);
                usage(stderr);
                return 2;
            }
            continue;
        }
        argv[++files] = argv[i];
    }
    if (files == 0) {
        usage(stderr);
        return 2;
    }

    say("libquorelfxp %s\n", zelt_sensor_linux_version_string());
    int rc = 0;
    for (int i = 1; i <= files; ++i) {
        rc |= scan(argv[i]);
    }
    flush_output();
    if (output_errno != 0) {
        fprintf(stderr, "%s: cannot write to standard output: %s\n", program, strerror(output_errno));
        rc = 1;
    }
    return rc;
}
