// A test-only replacement of the C allocator, linked into the test program so
// that it serves every allocation of the process (the library's own, the C++
// runtime's operator new and the gradient-boosting library's). Once armed it
// counts allocations and fails the N-th one, recording what was asked for and
// which object asked. It also keeps account of the blocks that the library's
// own code holds, and (with the handle counts below) of the gradient-boosting
// library's matrices and boosters, so that a failure path that leaks shows,
// whatever the gradient-boosting library caches for itself. Single-threaded
// use only. Not for sanitizer builds: their allocator is the one that must serve.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx_alloc {

// Which shared object made a request: the first frame of the call stack that
// is neither this shim nor the C, C++ or unwinding runtime.
enum class Owner : std::uint8_t { Unknown, Library, Xgboost, Test };

enum class Call : std::uint8_t { Malloc, Calloc, Realloc, Memalign };

struct Failure {
    bool happened = false;
    Call call = Call::Malloc;
    std::size_t size = 0;
    Owner owner = Owner::Unknown;
    // The first exported function of the gradient-boosting library on the
    // stack, when it asked ("" otherwise): names the few places in it that
    // cannot report a failure.
    char xgboost_function[120] = {};
    // The first exported function of the C or C++ runtime on the stack that
    // asked on the owner's behalf ("" when the owner asked itself).
    char runtime_function[64] = {};
};

// Makes the stack walker ready (its first use allocates) and finds the
// library's code. Call once before arming.
void prepare();

// Counts allocations from now on and fails number `fail_at` (1-based); 0
// only counts. `failure`, when given, receives the record of the failed
// request as soon as it happens, so memory shared with a parent process
// still holds it if the request ends the process.
void arm(std::uint64_t fail_at, Failure* failure = nullptr);

// While armed, writes the owner of allocation k (1-based) to owners[k - 1]
// for k <= capacity.
void record_owners(Owner* owners, std::size_t capacity);

// Stops counting and failing; returns the number of allocations counted.
std::uint64_t disarm();

// Blocks of the whole process currently allocated through the shim.
long live_blocks();

// Blocks currently held that the library's own code asked for itself.
long live_library_blocks();

const char* owner_name(Owner owner);
const char* call_name(Call call);

}  // namespace qx_alloc

// Matrices and boosters of the gradient-boosting library that exist now,
// counted at the library's calls into its C interface.
namespace qx_xgboost {

long live_matrices();
long live_boosters();

}  // namespace qx_xgboost
