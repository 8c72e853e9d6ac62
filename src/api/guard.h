// The failure guard at the C boundary: the system's own internal failures
// become InternalError; anything else that reaches it ends the process.
#pragma once

#include <cstdlib>
#include <utility>

#include "support/failure.h"
#include "support/stderr.h"

namespace quorelfxp::api {

[[noreturn]] void foreign_exception_at_boundary() noexcept;

// Runs work(), which returns a status enum, and returns its number.
template <class Status, class Work>
std::uint32_t run_guarded(Work&& work) noexcept {
    const UnwindingBaseline baseline;
    try {
        return static_cast<std::uint32_t>(std::forward<Work>(work)());
    } catch (const InternalFailure&) {
        // The report was written when the failure was raised.
        return static_cast<std::uint32_t>(Status::InternalError);
    } catch (...) {
        foreign_exception_at_boundary();
    }
}

}  // namespace quorelfxp::api
