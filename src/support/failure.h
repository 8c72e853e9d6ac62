// Internal failures: violated invariants abandon the current call and are
// reported by the guard at the C boundary as InternalError.
#pragma once

#include <exception>
#include <string_view>
#if !defined(__clang__)
#include <source_location>
#endif

#include "support/alloc.h"

namespace quorelfxp {

// Where a check sits in the source. clang 14 cannot compile libstdc++ 12's
// std::source_location, so it uses the compiler builtins directly.
struct SourceLocation {
    const char* file = "";
    unsigned line = 0;
    unsigned column = 0;

#if defined(__clang__)
    static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                            unsigned line = __builtin_LINE(),
                                            unsigned column = __builtin_COLUMN()) {
        return SourceLocation{file, line, column};
    }
#else
    static constexpr SourceLocation current(
        std::source_location where = std::source_location::current()) {
        return SourceLocation{where.file_name(), where.line(), where.column()};
    }
#endif
    const char* file_name() const { return file; }
};

// Deliberately not derived from std::exception: the guard must tell the
// system's own failures apart from anything else that might be thrown.
class InternalFailure {
public:
    explicit InternalFailure(String message) : message_(std::move(message)) {}
    const String& message() const { return message_; }

private:
    String message_;
};

// Exceptions already unwinding on this thread when the current guarded call
// began: the caller's own, which do not make a failure of ours fatal.
inline constinit thread_local int unwinding_at_guard_entry = 0;

// Held by the guard for the span of one call.
class UnwindingBaseline {
public:
    UnwindingBaseline() noexcept : saved_(unwinding_at_guard_entry) {
        unwinding_at_guard_entry = std::uncaught_exceptions();
    }
    ~UnwindingBaseline() { unwinding_at_guard_entry = saved_; }
    UnwindingBaseline(const UnwindingBaseline&) = delete;
    UnwindingBaseline& operator=(const UnwindingBaseline&) = delete;

private:
    int saved_;
};

// Writes the failure report to standard error and throws InternalFailure.
// A failure raised while another is unwinding ends the process.
[[noreturn]] void fail(std::string_view message,
                       SourceLocation where = SourceLocation::current());

inline void check(bool condition, std::string_view message,
                  SourceLocation where = SourceLocation::current()) {
    if (!condition) [[unlikely]] {
        fail(message, where);
    }
}

// printf-style message text for failures that carry values.
String format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Name of the environment variable that switches the report to a backtrace.
inline constexpr const char* BACKTRACE_VARIABLE = "QUORELFXP_BACKTRACE";

}  // namespace quorelfxp
