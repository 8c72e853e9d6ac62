/*
 * fail() gathers one report as a string, writes it to descriptor 2 and then throws InternalFailure
 * for the guard to catch. The write comes first, so the report is out even if the process then
 * aborts because another exception was unwinding. Calls on all threads share the flag that limits
 * the backtrace hint.
 */
#include "support/failure.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <execinfo.h>
#include <pthread.h>

#include "support/stderr.h"

namespace quorelfxp {

namespace {

// Atomic because threads may fail at the same time: exchange() lets one of them print the hint.
std::atomic<bool> hint_written{false};

void append(String& out, std::string_view s) { out.append(s.data(), s.size()); }

void write_report(std::string_view message, const SourceLocation& where) {
    char name[64] = {};
    if (pthread_getname_np(pthread_self(), name, sizeof name) != 0 || name[0] == '\0') {
        std::snprintf(name, sizeof name, "<unnamed>");
    }
    String report;
    append(report, "thread '");
    append(report, name);
    append(report, "' failed at ");
    append(report, format("%s:%u:%u:\n", where.file_name(), where.line, where.column));
    append(report, message);
    append(report, "\n");

    const char* backtrace_wanted = std::getenv(BACKTRACE_VARIABLE);
    bool with_backtrace = backtrace_wanted != nullptr && backtrace_wanted[0] != '\0' &&
                          std::string_view(backtrace_wanted) != "0";
    // The order of the tests matters: a report with a backtrace does not use up the hint.
    if (!with_backtrace && !hint_written.exchange(true)) {
        append(report, format("note: set the environment variable %s=1 to print a backtrace\n",
                              BACKTRACE_VARIABLE));
    }
    write_stderr(report.data(), report.size());
    if (with_backtrace) {
        void* frames[64];
        int count = ::backtrace(frames, 64);
        static const char heading[] = "backtrace:\n";
        write_stderr(heading, sizeof heading - 1);
        ::backtrace_symbols_fd(frames, count, 2);
    }
}

}  // namespace

String format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    // The measuring pass uses up args, so the writing pass needs its own copy.
    va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(nullptr, 0, fmt, args);
    va_end(args);
    String out;
    if (n > 0) {
        // vsnprintf also writes a NUL: a 5-byte text needs 6 bytes here, and the second resize
        // drops the last.
        out.resize(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(out.data(), out.size(), fmt, again);
        out.resize(static_cast<std::size_t>(n));
    }
    va_end(again);
    return out;
}

void fail(std::string_view message, SourceLocation where) {
    write_report(message, where);
    // Compared with the count at guard entry: entered at 1, a count of 1 still throws and a count
    // of 2 aborts.
    if (std::uncaught_exceptions() > unwinding_at_guard_entry) {
        static const char fatal[] = "fatal: internal failure while unwinding another; aborting\n";
        write_stderr(fatal, sizeof fatal - 1);
        std::abort();
    }
    throw InternalFailure(String(message.data(), message.size()));
}

}  // namespace quorelfxp
