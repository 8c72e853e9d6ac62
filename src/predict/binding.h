// The system's side of the gradient-boosting library: owners of the library's
// matrix and booster handles, and the conversion of the wrapper's result codes
// into XgboostError. Everything goes through the C-linkage wrappers.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <variant>

#include "predict/cpp-wrapper/cpp-wrapper.h"
#include "support/alloc.h"
#include "support/bytes.h"
#include "support/result.h"

namespace quorelfxp::predict {

enum class XgboostErrorKind : std::uint8_t {
    Failure,                    // the library reported a failure: its last-error text
    FailureWithoutInformation,  // the library returned another non-zero value
    ExceptionThrown,            // an exception left the library; the wrapper discarded it
};

struct XgboostError {
    XgboostErrorKind kind;
    String message;  // the library's last-error text, for Failure only
};

// The text shown after "xgboost error: ".
String xgboost_error_text(const XgboostError& error);

using Unit = std::monostate;

// Success for code 0, an XgboostError for 1 to 3 (code 1 fetches the calling
// thread's last-error text at once); any other code is an internal failure.
Result<Unit, XgboostError> xgb_error_from_code(int code);

// The NUL-terminated text decoded as UTF-8, each maximal invalid subpart
// replaced by one U+FFFD, re-encoded as UTF-8.
String decode_utf8_lossy(std::string_view text);

// Owns one of the library's handles and frees it exactly once (result
// ignored): a move hands the handle over and leaves nothing to free behind.
template <class Handle, int (*Free)(Handle)>
class HandleOwner {
public:
    explicit HandleOwner(Handle handle) noexcept : handle_(handle) {}
    HandleOwner(HandleOwner&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    HandleOwner& operator=(HandleOwner&&) = delete;
    HandleOwner(const HandleOwner&) = delete;
    ~HandleOwner() {
        if (handle_ != nullptr) {
            (void)Free(handle_);
        }
    }

    Handle get() const noexcept { return handle_; }

private:
    Handle handle_;
};

// The library's dense input matrix; released on destruction.
class DMatrix {
public:
    // Rows of data.size() / nrow columns, NaN marking absent values. The
    // library copies the values, so data need not outlive the call.
    static Result<DMatrix, XgboostError> from_dense(std::span<const float> data,
                                                    std::uint64_t nrow);

    DMatrixHandle handle() const { return handle_.get(); }

private:
    explicit DMatrix(DMatrixHandle handle) : handle_(handle) {}
    HandleOwner<DMatrixHandle, xgb_wrapper_dmatrix_free> handle_;
};

// A booster; released on destruction. The shared booster is never
// destroyed, so the loaded model stays for the life of the process.
class Booster {
public:
    // An empty booster without cache matrices.
    static Result<Booster, XgboostError> create();

    Result<Unit, XgboostError> set_param(const char* name, const char* value);
    Result<Unit, XgboostError> load_model_from_buffer(Bytes model);

    // One value per output of every row, copied out of the library's
    // per-thread result buffer before anything else calls into the library.
    Result<Vec<float>, XgboostError> predict(const DMatrix& matrix, int option_mask,
                                             unsigned tree_limit) const;

    BoosterHandle handle() const { return handle_.get(); }

private:
    explicit Booster(BoosterHandle handle) : handle_(handle) {}
    HandleOwner<BoosterHandle, xgb_wrapper_booster_free> handle_;
};

}  // namespace quorelfxp::predict
