// The only translation unit that sees the gradient-boosting library's own
// headers. Every call into the library is wrapped so that no exception of the
// library reaches the rest of the system; only the two throwing message hooks
// raise the library's error type, and they are called from inside the library.
#include "predict/cpp-wrapper/cpp-wrapper.h"

#include <charconv>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <ios>
#include <sstream>
#include <string>

#include <dmlc/logging.h>
#include <xgboost/c_api.h>

using quorelfxp::predict::wrapper::call_catching;

// The OpenMP runtime that the gradient-boosting library brings along. Weak:
// a library built without OpenMP leaves them null.
extern "C" int omp_get_max_threads(void) __attribute__((weak));
extern "C" void omp_set_num_threads(int) __attribute__((weak));

namespace {

// Until a booster is first configured (at its first prediction), the library
// sizes its thread teams by the calling thread's OpenMP setting, and loading
// a model of the older format runs one such team: it would start a pool of
// threads in the host process that outlives the call. This holds the calling
// thread to one OpenMP thread and gives the caller's setting back afterwards.
class OneOpenMpThread {
public:
    OneOpenMpThread() noexcept {
        if (omp_get_max_threads != nullptr && omp_set_num_threads != nullptr) {
            saved_ = omp_get_max_threads();
            omp_set_num_threads(1);
        }
    }
    ~OneOpenMpThread() {
        if (saved_ > 0) omp_set_num_threads(saved_);
    }
    OneOpenMpThread(const OneOpenMpThread&) = delete;
    OneOpenMpThread& operator=(const OneOpenMpThread&) = delete;

private:
    int saved_ = 0;
};

// The value of "verbosity" in the flat JSON object that the library writes
// for its global configuration, e.g. {"use_rmm":false,"verbosity":1}.
bool parse_verbosity(const char* config, int* out_level) {
    static constexpr char KEY[] = "\"verbosity\"";
    const char* at = config == nullptr ? nullptr : std::strstr(config, KEY);
    if (at == nullptr) return false;
    at += sizeof KEY - 1;
    while (*at == ' ') ++at;
    if (*at != ':') return false;
    ++at;
    while (*at == ' ') ++at;
    const char* end = at + std::strlen(at);
    int level = 0;
    const auto [stop, ec] = std::from_chars(at, end, level);
    if (ec != std::errc{} || (stop != end && *stop != ',' && *stop != '}' && *stop != ' ')) return false;
    *out_level = level;
    return true;
}

}  // namespace

extern "C" {

int xgb_wrapper_get_last_error(const char** out_text) {
    try {
        *out_text = XGBGetLastError();
        return 0;
    } catch (...) {
        return 3;
    }
}

int xgb_wrapper_booster_create(const DMatrixHandle dmats[], uint64_t len, BoosterHandle* out) {
    return call_catching([&] { return XGBoosterCreate(dmats, len, out); });
}

int xgb_wrapper_booster_free(BoosterHandle handle) {
    return call_catching([&] { return XGBoosterFree(handle); });
}

int xgb_wrapper_booster_set_param(BoosterHandle handle, const char* name, const char* value) {
    return call_catching([&] { return XGBoosterSetParam(handle, name, value); });
}

int xgb_wrapper_booster_load_model_from_buffer(BoosterHandle handle, const void* buf,
                                               uint64_t len) {
    const OneOpenMpThread one_thread;
    return call_catching([&] { return XGBoosterLoadModelFromBuffer(handle, buf, len); });
}

int xgb_wrapper_booster_predict(BoosterHandle handle, DMatrixHandle dmat, int option_mask,
                                unsigned tree_limit, uint64_t* out_len,
                                const float** out_result) {
    // Inference only: the library's training flag stays off.
    return call_catching([&] {
        return XGBoosterPredict(handle, dmat, option_mask, tree_limit, 0, out_len, out_result);
    });
}

int xgb_wrapper_dmatrix_create_from_mat(const float* data, uint64_t nrow, uint64_t ncol,
                                        float missing, DMatrixHandle* out) {
    return call_catching([&] { return XGDMatrixCreateFromMat(data, nrow, ncol, missing, out); });
}

int xgb_wrapper_dmatrix_free(DMatrixHandle handle) {
    return call_catching([&] { return XGDMatrixFree(handle); });
}

int xgb_wrapper_get_verbosity(int* out_level) {
    return call_catching([&] {
        const char* config = nullptr;
        const int rc = XGBGetGlobalConfig(&config);
        if (rc != 0) return rc;
        return parse_verbosity(config, out_level) ? 0 : 1;  // 1: no level in it (code 2)
    });
}

int xgb_wrapper_set_verbosity(int level) {
    return call_catching([&] {
        char config[32];
        std::snprintf(config, sizeof config, "{\"verbosity\":%d}", level);
        return XGBSetGlobalConfig(config);
    });
}

}  // extern "C"

namespace {

// "[hh:mm:ss] cpp-wrapper/cpp-wrapper.cpp:<line>: ", like the library's own log lines.
void write_prefix(std::ostringstream& out, int line) {
    char clock[16] = "00:00:00";
    std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) != nullptr) {
        std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", local.tm_hour, local.tm_min,
                      local.tm_sec);
    }
    out << "[" << clock << "] cpp-wrapper/cpp-wrapper.cpp:" << line << ": ";
}

// A null text fails the stream, after which nothing more is appended.
void append_text(std::ostringstream& out, const char* text) {
    if (text == nullptr) {
        out.setstate(std::ios_base::badbit);
    } else {
        out << text;
    }
}

[[noreturn]] void throw_error(int line, const char* label, const char* msg) {
    std::ostringstream out;
    write_prefix(out, line);
    out << label;
    append_text(out, msg);
    out << "\n\n" << dmlc::StackTrace(1, dmlc::LogStackTraceLevel()) << "\n";
    throw dmlc::Error(out.str());
}

void log_line(int line, const char* msg) {
    std::ostringstream out;
    write_prefix(out, line);
    append_text(out, msg);
    dmlc::CustomLogMessage::Log(out.str());
}

}  // namespace

extern "C" {

void xgb_wrapper_rabit_assert(const char* msg) { throw_error(__LINE__, "AssertError: ", msg); }

void xgb_wrapper_rabit_check(const char* msg) { throw_error(__LINE__, "CheckError: ", msg); }

void xgb_wrapper_rabit_print(const char* msg) { log_line(__LINE__, msg); }

}  // extern "C"
