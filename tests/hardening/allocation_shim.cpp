/*
 * Takes over the C allocation functions and forwards them to glibc, passing each request through
 * two separate pieces of bookkeeping. While armed, should_fail numbers the request and may walk
 * the stack to name its owner or turn it down. Whether armed or not, a block that glibc hands out
 * enters the live counts, judged by the immediate caller's return address, and leaves them on
 * free. prepare must run first, because both the stack walk and the address test depend on what it
 * finds; then come record_owners if wanted, arm, the code under test and disarm.
 */
#include "allocation_shim.h"

#include <dlfcn.h>
#include <errno.h>
#include <execinfo.h>
#include <link.h>
#include <malloc.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

// glibc's own allocator entry points, which the replacements forward to.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* p);
}

namespace qx_alloc {

namespace {

std::atomic<bool> armed{false};
std::atomic<std::uint64_t> counted{0};
// Request numbers start at 1, so 0 matches none of them and leaves a run that only counts.
std::uint64_t fail_index = 0;
Failure* failure_out = nullptr;
Owner* owners_out = nullptr;
std::size_t owners_capacity = 0;
std::atomic<long> live{0};
const void* test_program_base = nullptr;

// Set while the shim itself runs code that may allocate (the stack walk).
thread_local bool inside_shim = false;

// The library's code, to tell its own requests by their return address.
std::uintptr_t library_code_start = 0;
std::uintptr_t library_code_end = 0;

// Half-open range test. Until prepare has run both bounds are 0, so the range is empty and no
// block is put down to the library.
bool from_library(const void* return_address) {
    const auto a = reinterpret_cast<std::uintptr_t>(return_address);
    return a >= library_code_start && a < library_code_end;
}

// The library's own blocks: an open-addressing set of addresses, with
// tombstones. It holds a few dozen at a time.
constexpr std::size_t SLOTS = 1 << 14;
// Neither marker can be a block address, since blocks are non-null and aligned. GONE has to differ
// from EMPTY: a search stops at EMPTY, so clearing a freed slot to EMPTY would hide entries that
// had probed past it.
constexpr std::uintptr_t EMPTY = 0;
constexpr std::uintptr_t GONE = 1;
// A static array, so that keeping the set never allocates and never re-enters the functions below.
std::uintptr_t library_blocks[SLOTS];
long library_live = 0;

// Drops the low four bits, which alignment leaves at zero, then multiplies to scatter neighbours:
// 0x10 lands in slot 15381 and 0x20 in slot 14378.
std::size_t slot_of(std::uintptr_t p) { return (p >> 4) * 0x9E3779B97F4A7C15ull % SLOTS; }

// Linear probing from the hashed slot, wrapping at the end. It takes the first free or tombstoned
// slot without looking for a duplicate, which relies on an address being forgotten before glibc
// can hand it out again.
void remember_library_block(void* block) {
    const auto p = reinterpret_cast<std::uintptr_t>(block);
    for (std::size_t i = slot_of(p), n = 0; n < SLOTS; i = (i + 1) % SLOTS, ++n) {
        if (library_blocks[i] == EMPTY || library_blocks[i] == GONE) {
            library_blocks[i] = p;
            ++library_live;
            return;
        }
    }
    abort();  // more live blocks than the set holds
}

// True when the block was one of the library's, which it no longer is.
bool forget_library_block(void* block) {
    const auto p = reinterpret_cast<std::uintptr_t>(block);
    for (std::size_t i = slot_of(p), n = 0; n < SLOTS; i = (i + 1) % SLOTS, ++n) {
        if (library_blocks[i] == EMPTY) return false;
        if (library_blocks[i] == p) {
            library_blocks[i] = GONE;
            --library_live;
            return true;
        }
    }
    return false;
}

bool starts_with(const char* s, const char* prefix) {
    return strncmp(s, prefix, strlen(prefix)) == 0;
}

enum class Frame { Shim, Runtime, Library, Xgboost, Test, Unknown };

// Classifies a return address by the object that contains it. Frames in the test program count as
// the shim while `leading` holds, because the shim is linked into that program and its own frames
// come first; later ones are the test's. `symbol` is left alone when the lookup fails, so the
// caller sets it to null beforehand.
Frame frame_of(void* address, bool leading, const char** symbol) {
    Dl_info info{};
    // A return address points after the call; step back into it.
    if (dladdr(static_cast<char*>(address) - 1, &info) == 0 || info.dli_fname == nullptr) {
        return Frame::Unknown;
    }
    *symbol = info.dli_sname;
    if (info.dli_fbase == test_program_base) {
        return leading ? Frame::Shim : Frame::Test;
    }
    const char* slash = strrchr(info.dli_fname, '/');
    const char* name = slash != nullptr ? slash + 1 : info.dli_fname;
    if (starts_with(name, "libc.so") || starts_with(name, "libstdc++") ||
        starts_with(name, "libgcc_s") || starts_with(name, "libm.so") ||
        starts_with(name, "ld-linux") || starts_with(name, "libpthread")) {
        return Frame::Runtime;
    }
    if (starts_with(name, "libquorelfxp")) {
        return Frame::Library;
    }
    if (starts_with(name, "libxgboost") || starts_with(name, "libdmlc") ||
        starts_with(name, "libgomp")) {
        return Frame::Xgboost;
    }
    return Frame::Unknown;
}

void copy_name(char* out, std::size_t capacity, const char* name) {
    strncpy(out, name, capacity - 1);
    out[capacity - 1] = '\0';
}

// The owner of the request being served, the runtime's function that asked
// for it, and for the gradient-boosting library the first of its exported
// functions on the stack.
Owner current_owner(Failure& out) {
    void* frames[64];
    const int n = backtrace(frames, 64);
    bool leading = true;
    Owner owner = Owner::Unknown;
    for (int i = 0; i < n; ++i) {
        const char* symbol = nullptr;
        const Frame f = frame_of(frames[i], leading, &symbol);
        if (f == Frame::Shim) {
            continue;
        }
        leading = false;
        // The owner is settled by now; the walk goes on only to find a frame with a symbol, and
        // gives up on leaving the gradient-boosting and runtime objects.
        if (owner == Owner::Xgboost) {
            if (f != Frame::Xgboost && f != Frame::Runtime) break;
        } else if (f == Frame::Runtime) {
            if (symbol != nullptr && out.runtime_function[0] == '\0') {
                copy_name(out.runtime_function, sizeof out.runtime_function, symbol);
            }
            continue;
        } else if (f == Frame::Xgboost) {
            owner = Owner::Xgboost;
        } else {
            return f == Frame::Library ? Owner::Library : f == Frame::Test ? Owner::Test : Owner::Unknown;
        }
        if (f == Frame::Xgboost && symbol != nullptr) {
            copy_name(out.xgboost_function, sizeof out.xgboost_function, symbol);
            break;
        }
    }
    return owner;
}

// Counts one request; true when it is the one to fail.
bool should_fail(Call call, std::size_t size) {
    // Requests made by the stack walk itself return here uncounted; otherwise they would recurse
    // and shift the numbering.
    if (!armed.load(std::memory_order_relaxed) || inside_shim) {
        return false;
    }
    // With fail_index 3, the third request reads 2 from the counter, gets k = 3 and fails; its
    // owner would go to owners_out[2]. Other requests skip the costly stack walk unless their
    // owner is being recorded.
    const std::uint64_t k = counted.fetch_add(1, std::memory_order_relaxed) + 1;
    const bool fail = k == fail_index;
    const bool record = owners_out != nullptr && k <= owners_capacity;
    if (!fail && !record) {
        return false;
    }
    inside_shim = true;
    Failure f{true, call, size, Owner::Unknown, {}, {}};
    f.owner = current_owner(f);
    inside_shim = false;
    if (record) {
        owners_out[k - 1] = f.owner;
    }
    if (fail && failure_out != nullptr) {
        *failure_out = f;
    }
    return fail;
}

// Callback for dl_iterate_phdr: 0 moves on to the next object, 1 ends the search. It keeps the
// bounds of the first executable segment, load address plus segment offset.
int find_library_code(dl_phdr_info* info, size_t, void*) {
    if (info->dlpi_name == nullptr || strstr(info->dlpi_name, "libquorelfxp") == nullptr) {
        return 0;
    }
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type == PT_LOAD && (ph.p_flags & PF_X) != 0) {
            library_code_start = info->dlpi_addr + ph.p_vaddr;
            library_code_end = library_code_start + ph.p_memsz;
            return 1;
        }
    }
    return 0;
}

}  // namespace

// The address of this very function identifies the object the shim is linked into. The trial
// backtrace runs under inside_shim so that its allocations are never numbered.
void prepare() {
    Dl_info self{};
    dladdr(reinterpret_cast<void*>(&prepare), &self);
    test_program_base = self.dli_fbase;
    dl_iterate_phdr(find_library_code, nullptr);
    if (library_code_end == 0) abort();  // the test program must link the library
    void* frames[4];
    inside_shim = true;
    (void)backtrace(frames, 4);  // loads the unwinder
    inside_shim = false;
}

// Disarms first and arms last, so no request meets half-changed settings. The owners buffer is
// left as it is, which lets record_owners be called beforehand.
void arm(std::uint64_t fail_at, Failure* failure) {
    armed.store(false);
    fail_index = fail_at;
    failure_out = failure;
    if (failure != nullptr) {
        *failure = Failure{};
    }
    counted.store(0);
    armed.store(true);
}

void record_owners(Owner* owners, std::size_t capacity) {
    owners_out = owners;
    owners_capacity = capacity;
}

// Lets go of the owners buffer, so the next run must call record_owners again. The count stays
// readable until the next arm.
std::uint64_t disarm() {
    armed.store(false);
    owners_out = nullptr;
    owners_capacity = 0;
    return counted.load();
}

long live_blocks() { return live.load(); }

long live_library_blocks() { return library_live; }

const char* call_name(Call call) {
    switch (call) {
        case Call::Malloc: return "malloc";
        case Call::Calloc: return "calloc";
        case Call::Realloc: return "realloc";
        default: return "an aligned allocation";
    }
}

const char* owner_name(Owner owner) {
    switch (owner) {
        case Owner::Library: return "library";
        case Owner::Xgboost: return "xgboost";
        case Owner::Test: return "test";
        default: return "unknown";
    }
}

}  // namespace qx_alloc

namespace {

using namespace qx_alloc;

void* refused() {
    errno = ENOMEM;
    return nullptr;
}

// Null results pass through uncounted, so a failure inside glibc does not upset the balance.
void* counted_block(void* p, const void* caller) {
    if (p != nullptr) {
        live.fetch_add(1, std::memory_order_relaxed);
        if (from_library(caller)) remember_library_block(p);
    }
    return p;
}

void* aligned_block(size_t alignment, size_t size, const void* caller) {
    if (should_fail(Call::Memalign, size)) return refused();
    return counted_block(__libc_memalign(alignment, size), caller);
}

}  // namespace

extern "C" {

// The return address is taken here, in the exported function, because a helper would see the shim
// as its caller. A block obtained through operator new therefore counts as the runtime's, not the
// library's, although the stack walk names the library as owner.
void* malloc(size_t size) noexcept {
    if (should_fail(Call::Malloc, size)) return refused();
    return counted_block(__libc_malloc(size), __builtin_return_address(0));
}

void* calloc(size_t count, size_t size) noexcept {
    size_t total = 0;
    // The product is needed only for the record, where an overflow shows as SIZE_MAX; glibc
    // receives the original pair and does its own check.
    if (__builtin_mul_overflow(count, size, &total)) total = SIZE_MAX;
    if (should_fail(Call::Calloc, total)) return refused();
    return counted_block(__libc_calloc(count, size), __builtin_return_address(0));
}

void* realloc(void* p, size_t size) noexcept {
    if (p == nullptr) {
        if (should_fail(Call::Realloc, size)) return refused();
        return counted_block(__libc_realloc(nullptr, size), __builtin_return_address(0));
    }
    // Handled as a free: it is neither numbered nor failed, and the block leaves both counts.
    if (size == 0) {  // glibc frees the block
        live.fetch_sub(1, std::memory_order_relaxed);
        forget_library_block(p);
        return __libc_realloc(p, 0);
    }
    if (should_fail(Call::Realloc, size)) return refused();
    void* q = __libc_realloc(p, size);
    // A moved block keeps its owner whoever resized it, and the total is unchanged. When glibc
    // returns null the old block is still valid, so its entry stays.
    if (q != nullptr && q != p && forget_library_block(p)) remember_library_block(q);
    return q;
}

void* reallocarray(void* p, size_t count, size_t size) noexcept {
    size_t total = 0;
    if (__builtin_mul_overflow(count, size, &total)) return refused();
    return realloc(p, total);
}

void free(void* p) noexcept {
    if (p != nullptr) {
        live.fetch_sub(1, std::memory_order_relaxed);
        forget_library_block(p);
    }
    __libc_free(p);
}

void* memalign(size_t alignment, size_t size) noexcept {
    return aligned_block(alignment, size, __builtin_return_address(0));
}

void* aligned_alloc(size_t alignment, size_t size) noexcept {
    return aligned_block(alignment, size, __builtin_return_address(0));
}

int posix_memalign(void** out, size_t alignment, size_t size) noexcept {
    // Rejected before being numbered. For example, 24 is a multiple of 8, but 24 & 23 is 16, so it
    // is no power of two.
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* p = aligned_block(alignment, size, __builtin_return_address(0));
    if (p == nullptr) return ENOMEM;
    *out = p;
    return 0;
}

void* valloc(size_t size) noexcept { return aligned_block(4096, size, __builtin_return_address(0)); }

void* pvalloc(size_t size) noexcept {
    // Rounds up to whole 4096-byte pages before the request is recorded: 1 becomes 4096, 4096
    // stays, 5000 becomes 8192.
    return aligned_block(4096, (size + 4095) & ~size_t{4095}, __builtin_return_address(0));
}

}  // extern "C"
