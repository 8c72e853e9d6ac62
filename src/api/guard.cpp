/*
 * Reports an unexpected exception on standard error and aborts, so none unwinds into C callers.
 */
#include "api/guard.h"

namespace quorelfxp::api {

void foreign_exception_at_boundary() noexcept {
    static const char message[] = "fatal: unexpected exception reached the library boundary; aborting\n";
    write_stderr(message, sizeof message - 1);
    std::abort();
}

}  // namespace quorelfxp::api
