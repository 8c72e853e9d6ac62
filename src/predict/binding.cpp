#include "predict/binding.h"

#include <limits>

#include "support/failure.h"

namespace quorelfxp::predict {

namespace {

void append(String& out, std::string_view s) { out.append(s.data(), s.size()); }

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// Length of the well-formed sequence starting at text[i], or 0 with
// `invalid` set to the length of the maximal subpart that must be replaced.
std::size_t utf8_sequence(std::string_view text, std::size_t i, std::size_t& invalid) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    invalid = 1;
    if (lead < 0x80) {
        return 1;
    }
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        if (lead == 0xE0) lo = 0xA0;       // no overlong forms
        if (lead == 0xED) hi = 0x9F;       // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        if (lead == 0xF0) lo = 0x90;       // no overlong forms
        if (lead == 0xF4) hi = 0x8F;       // nothing above U+10FFFF
    } else {
        return 0;  // 0x80-0xC1, 0xF5-0xFF never start a sequence
    }
    std::size_t k = 1;
    for (; k <= need; ++k) {
        if (i + k >= text.size()) {
            break;
        }
        const unsigned char b = byte(i + k);
        const unsigned char min = k == 1 ? lo : 0x80;
        const unsigned char max = k == 1 ? hi : 0xBF;
        if (b < min || b > max) {
            break;
        }
    }
    if (k > need) {
        return need + 1;
    }
    invalid = k;  // the lead and the continuation bytes that fitted
    return 0;
}

// Loading a model of the older format makes the library warn on standard
// error, with a timestamp that reads the time-zone file. On success the host's
// standard error is not ours to write (it may be a log, or a pipe whose reader
// has gone), so the loading thread is held at the library's silent level,
// which still reports errors as results, and its own level is given back
// afterwards. The level is per thread: no other thread of the host sees it.
// Best effort: the load goes ahead whatever happens here, since a verdict must
// not fail over a log line; a level that cannot be read is left alone.
class QuietModelLoad {
public:
    QuietModelLoad() noexcept {
        held_ = xgb_wrapper_get_verbosity(&saved_) == 0 && saved_ != SILENT;
        // A refused setting may still have been stored: restore regardless.
        if (held_) (void)xgb_wrapper_set_verbosity(SILENT);
    }
    ~QuietModelLoad() {
        if (held_) (void)xgb_wrapper_set_verbosity(saved_);
    }
    QuietModelLoad(const QuietModelLoad&) = delete;
    QuietModelLoad& operator=(const QuietModelLoad&) = delete;

private:
    static constexpr int SILENT = 0;
    int saved_ = SILENT;
    bool held_ = false;
};

}  // namespace

String decode_utf8_lossy(std::string_view text) {
    String out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t invalid = 0;
        const std::size_t n = utf8_sequence(text, i, invalid);
        if (n > 0) {
            out.append(text.data() + i, n);
            i += n;
        } else {
            append(out, REPLACEMENT);
            i += invalid;
        }
    }
    return out;
}

String xgboost_error_text(const XgboostError& error) {
    String text;
    switch (error.kind) {
        case XgboostErrorKind::Failure:
            append(text, "xgboost failure: ");
            text.append(error.message);
            break;
        case XgboostErrorKind::FailureWithoutInformation:
            append(text, "xgboost failure (no further information)");
            break;
        case XgboostErrorKind::ExceptionThrown:
            append(text, "xgboost threw an exception (failed an internal assertion)");
            break;
    }
    return text;
}

Result<Unit, XgboostError> xgb_error_from_code(int code) {
    switch (code) {
        case 0:
            return Unit{};
        case 1: {
            const char* msg = nullptr;
            const int last = xgb_wrapper_get_last_error(&msg);
            if (last == 3) {
                return err(XgboostError{XgboostErrorKind::ExceptionThrown, {}});
            }
            if (last != 0) {
                fail(format("assertion `left == right` failed\n  left: %d\n right: 0", last));
            }
            check(msg != nullptr, "assertion failed: !msg.is_null()");
            return err(XgboostError{XgboostErrorKind::Failure, decode_utf8_lossy(std::string_view(msg))});
        }
        case 2:
            return err(XgboostError{XgboostErrorKind::FailureWithoutInformation, {}});
        case 3:
            return err(XgboostError{XgboostErrorKind::ExceptionThrown, {}});
        default:
            fail("internal error: entered unreachable code: invalid return value from wrapper function");
    }
}

Result<DMatrix, XgboostError> DMatrix::from_dense(std::span<const float> data, std::uint64_t nrow) {
    check(nrow != 0, "attempt to divide by zero");
    const std::uint64_t ncol = static_cast<std::uint64_t>(data.size()) / nrow;
    DMatrixHandle handle = nullptr;
    auto done = xgb_error_from_code(xgb_wrapper_dmatrix_create_from_mat(
        data.data(), nrow, ncol, std::numeric_limits<float>::quiet_NaN(), &handle));
    if (!done.is_ok()) {
        return err(std::move(done.error()));
    }
    return DMatrix(handle);
}

Result<Booster, XgboostError> Booster::create() {
    BoosterHandle handle = nullptr;
    auto done = xgb_error_from_code(xgb_wrapper_booster_create(nullptr, 0, &handle));
    if (!done.is_ok()) {
        return err(std::move(done.error()));
    }
    return Booster(handle);
}

Result<Unit, XgboostError> Booster::set_param(const char* name, const char* value) {
    return xgb_error_from_code(xgb_wrapper_booster_set_param(handle(), name, value));
}

Result<Unit, XgboostError> Booster::load_model_from_buffer(Bytes model) {
    // Released after the result, and so any error text, has been taken.
    const QuietModelLoad quiet;
    return xgb_error_from_code(xgb_wrapper_booster_load_model_from_buffer(
        handle(), model.data(), static_cast<std::uint64_t>(model.size())));
}

Result<Vec<float>, XgboostError> Booster::predict(const DMatrix& matrix, int option_mask,
                                                  unsigned tree_limit) const {
    std::uint64_t len = 0;
    const float* values = nullptr;
    auto done = xgb_error_from_code(xgb_wrapper_booster_predict(
        handle(), matrix.handle(), option_mask, tree_limit, &len, &values));
    if (!done.is_ok()) {
        return err(std::move(done.error()));
    }
    check(values != nullptr, "assertion failed: !out_result.is_null()");
    if (len > std::numeric_limits<std::size_t>::max() / sizeof(float)) {
        allocation_failed(std::numeric_limits<std::size_t>::max());
    }
    return Vec<float>(values, values + static_cast<std::size_t>(len));
}

}  // namespace quorelfxp::predict
