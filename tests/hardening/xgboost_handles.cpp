// Counts the gradient-boosting library's matrices and boosters: the test
// program defines the four C-interface calls that create and release them,
// which take precedence over the library's for every caller in the process,
// and forwards each to the library's own definition.
#include <dlfcn.h>
#include <stdlib.h>

#include <xgboost/c_api.h>

#include "allocation_shim.h"

namespace {

long matrices = 0;
long boosters = 0;

template <class F>
F next_definition(const char* name) {
    void* f = dlsym(RTLD_NEXT, name);
    if (f == nullptr) abort();
    return reinterpret_cast<F>(f);
}

// Looked up when the program starts: a lookup while a test fails allocations
// could itself fail.
const auto next_create_from_mat =
    next_definition<decltype(&XGDMatrixCreateFromMat)>("XGDMatrixCreateFromMat");
const auto next_matrix_free = next_definition<decltype(&XGDMatrixFree)>("XGDMatrixFree");
const auto next_booster_create = next_definition<decltype(&XGBoosterCreate)>("XGBoosterCreate");
const auto next_booster_free = next_definition<decltype(&XGBoosterFree)>("XGBoosterFree");

}  // namespace

namespace qx_xgboost {

long live_matrices() { return matrices; }
long live_boosters() { return boosters; }

}  // namespace qx_xgboost

extern "C" {

int XGDMatrixCreateFromMat(const float* data, bst_ulong nrow, bst_ulong ncol, float missing,
                           DMatrixHandle* out) {
    const int rc = next_create_from_mat(data, nrow, ncol, missing, out);
    if (rc == 0) ++matrices;
    return rc;
}

int XGDMatrixFree(DMatrixHandle handle) {
    if (handle != nullptr) --matrices;
    return next_matrix_free(handle);
}

int XGBoosterCreate(const DMatrixHandle dmats[], bst_ulong len, BoosterHandle* out) {
    const int rc = next_booster_create(dmats, len, out);
    if (rc == 0) ++boosters;
    return rc;
}

int XGBoosterFree(BoosterHandle handle) {
    if (handle != nullptr) --boosters;
    return next_booster_free(handle);
}

}  // extern "C"
