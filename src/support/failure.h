// Internal failures: violated invariants abandon the current call and are
// reported by the guard at the C boundary as InternalError.
#pragma once

#include <source_location>
#include <string_view>

#include "support/alloc.h"

namespace quorelfxp {

// Deliberately not derived from std::exception: the guard must tell the
// system's own failures apart from anything else that might be thrown.
class InternalFailure {
public:
    explicit InternalFailure(String message) : message_(std::move(message)) {}
    const String& message() const { return message_; }

private:
    String message_;
};

// Writes the failure report to standard error and throws InternalFailure.
// A failure raised while another is unwinding ends the process.
[[noreturn]] void fail(std::string_view message,
                       std::source_location where = std::source_location::current());

inline void check(bool condition, std::string_view message,
                  std::source_location where = std::source_location::current()) {
    if (!condition) [[unlikely]] {
        fail(message, where);
    }
}

// printf-style message text for failures that carry values.
String format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Name of the environment variable that switches the report to a backtrace.
inline constexpr const char* BACKTRACE_VARIABLE = "QUORELFXP_BACKTRACE";

}  // namespace quorelfxp
