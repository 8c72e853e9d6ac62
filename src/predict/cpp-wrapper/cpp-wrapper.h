// The C-linkage layer between the system and the gradient-boosting library:
// seven calls of its C interface (plus the parameter setter and the calling
// thread's logging level), each catching every exception and answering with a
// small result code, and the three message hooks of the library's
// communication layer.
//
// Result codes: 0 success; 1 the library reported a failure (the calling
// thread's last-error text describes it); 2 the library returned another
// non-zero value; 3 an exception left the library and was discarded.
#pragma once

#include <stdint.h>

typedef void* DMatrixHandle;
typedef void* BoosterHandle;

#ifdef __cplusplus
extern "C" {
#endif

int xgb_wrapper_get_last_error(const char** out_text);
int xgb_wrapper_booster_create(const DMatrixHandle dmats[], uint64_t len, BoosterHandle* out);
int xgb_wrapper_booster_free(BoosterHandle handle);
int xgb_wrapper_booster_set_param(BoosterHandle handle, const char* name, const char* value);
int xgb_wrapper_booster_load_model_from_buffer(BoosterHandle handle, const void* buf,
                                               uint64_t len);
int xgb_wrapper_booster_predict(BoosterHandle handle, DMatrixHandle dmat, int option_mask,
                                unsigned tree_limit, uint64_t* out_len,
                                const float** out_result);
int xgb_wrapper_dmatrix_create_from_mat(const float* data, uint64_t nrow, uint64_t ncol,
                                        float missing, DMatrixHandle* out);
int xgb_wrapper_dmatrix_free(DMatrixHandle handle);

// The library's logging level (0 silent, 1 warnings, up to 3) in its global
// configuration, which the installed library keeps per thread: both read and
// change only the calling thread's. Neither allocates in this layer.
int xgb_wrapper_get_verbosity(int* out_level);
int xgb_wrapper_set_verbosity(int level);

// Message hooks of the communication layer. The assertion and check hooks
// throw the library's own error type and never return.
void xgb_wrapper_rabit_assert(const char* msg);
void xgb_wrapper_rabit_check(const char* msg);
void xgb_wrapper_rabit_print(const char* msg);

#ifdef __cplusplus
}  // extern "C"

namespace quorelfxp::predict::wrapper {

// Maps a return value of the library's C interface to a result code.
constexpr int result_code(int returned) noexcept {
    return returned == 0 ? 0 : returned == -1 ? 1 : 2;
}

// Runs one call into the library; no exception leaves it.
template <class Call>
int call_catching(Call&& call) noexcept {
    try {
        return result_code(call());
    } catch (...) {
        return 3;
    }
}

}  // namespace quorelfxp::predict::wrapper
#endif
