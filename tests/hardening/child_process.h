// Runs pieces of a test in forked children, for outcomes that end the process
// or that need a process of their own (a first call, a peak of memory). Each
// child's standard error is captured, and records in memory shared with the
// children carry their findings back, even when a child is killed.
#pragma once

#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

namespace qx_test {

struct ChildEnd {
    bool exited = false;  // false: ended by a signal
    int code = -1;        // exit code, or the signal's number
    std::string stderr_text;

    bool exited_with(int c) const { return exited && code == c; }
    bool killed_by(int s) const { return !exited && code == s; }
    std::string describe() const {
        return (exited ? "exit " : "signal ") + std::to_string(code) + ", stderr: \"" + stderr_text + "\"";
    }
};

// A ChildEnd that fits in shared memory, for a child that runs children of
// its own; standard error is kept up to a bound.
struct StoredEnd {
    bool exited = false;
    int code = -1;
    std::size_t stderr_len = 0;
    char stderr_text[2048] = {};

    static StoredEnd of(const ChildEnd& end) {
        StoredEnd s;
        s.exited = end.exited;
        s.code = end.code;
        s.stderr_len = std::min(end.stderr_text.size(), sizeof s.stderr_text);
        std::memcpy(s.stderr_text, end.stderr_text.data(), s.stderr_len);
        return s;
    }
    ChildEnd end() const { return ChildEnd{exited, code, std::string(stderr_text, stderr_len)}; }
};

// `count` values of T in anonymous shared memory, value-initialised; what a
// child writes there survives it.
template <class T>
class SharedArray {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    explicit SharedArray(std::size_t count = 1) : count_(count) {
        void* p = mmap(nullptr, bytes(), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) std::abort();
        values_ = static_cast<T*>(p);
        for (std::size_t i = 0; i < count_; ++i) new (values_ + i) T{};
    }
    ~SharedArray() { munmap(values_, bytes()); }
    SharedArray(const SharedArray&) = delete;
    SharedArray& operator=(const SharedArray&) = delete;

    T& operator[](std::size_t i) { return values_[i]; }
    T* operator->() { return values_; }
    T& operator*() { return *values_; }
    T* data() { return values_; }
    std::size_t size() const { return count_; }

private:
    std::size_t bytes() const { return count_ * sizeof(T); }
    std::size_t count_;
    T* values_;
};

namespace detail {

struct Running {
    std::size_t index;
    int err_fd;
};

// The child: standard error into the memory file, a deadline, no core file
// when it is meant to abort, and an exit with body's result that runs no
// exit-time handlers.
template <class Body>
pid_t start_child(Body& body, std::size_t index, int err_fd, unsigned timeout_seconds) {
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid < 0) std::abort();
    if (pid == 0) {
        dup2(err_fd, 2);
        const rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        alarm(timeout_seconds);
        _exit(body(index));
    }
    return pid;
}

inline ChildEnd finish_child(int status, int err_fd) {
    ChildEnd end;
    if (WIFEXITED(status)) {
        end.exited = true;
        end.code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        end.code = WTERMSIG(status);
    }
    char chunk[4096];
    off_t at = 0;
    for (;;) {
        const ssize_t n = pread(err_fd, chunk, sizeof chunk, at);
        if (n <= 0) break;
        end.stderr_text.append(chunk, static_cast<std::size_t>(n));
        at += n;
    }
    close(err_fd);
    return end;
}

}  // namespace detail

// Runs body(i) for i = 0 .. count - 1, each in a child of its own, at most
// `parallel` at a time. A child that outlives `timeout_seconds` (a lock never
// given back, say) is killed by SIGALRM.
template <class Body>
std::vector<ChildEnd> run_children(std::size_t count, Body&& body, unsigned parallel = 1,
                                   unsigned timeout_seconds = 120) {
    std::vector<ChildEnd> ends(count);
    std::map<pid_t, detail::Running> running;
    std::size_t next = 0;
    while (next < count || !running.empty()) {
        while (next < count && running.size() < (parallel == 0 ? 1 : parallel)) {
            const int err_fd = memfd_create("child-stderr", 0);
            if (err_fd < 0) std::abort();
            running[detail::start_child(body, next, err_fd, timeout_seconds)] = {next, err_fd};
            ++next;
        }
        int status = 0;
        const pid_t pid = waitpid(-1, &status, 0);
        const auto it = running.find(pid);
        if (it == running.end()) continue;
        ends[it->second.index] = detail::finish_child(status, it->second.err_fd);
        running.erase(it);
    }
    return ends;
}

// In a child: drops what it has written to standard error so far, so that
// only what follows is checked.
inline void forget_stderr() {
    if (ftruncate(2, 0) == 0) lseek(2, 0, SEEK_SET);
}

template <class Body>
ChildEnd run_in_child(Body&& body, unsigned timeout_seconds = 120) {
    auto wrapped = [&](std::size_t) { return body(); };
    return run_children(1, wrapped, 1, timeout_seconds)[0];
}

}  // namespace qx_test
