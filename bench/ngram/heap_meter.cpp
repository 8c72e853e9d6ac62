// Counting replacements of malloc and its relatives, forwarding to the C
// library's own implementation. The C library supports replacing these
// entry points; every one that hands out memory is replaced, so that each
// block freed here was counted when it was allocated.
#include "heap_meter.h"

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

extern "C" {
// The __libc_ names reach the C library's allocator directly; calling malloc from the malloc below
// would recurse without end.
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* p);
}

namespace {

std::atomic<std::size_t> live{0};
std::atomic<std::size_t> peak{0};
std::atomic<std::size_t> base{0};

void counted(void* p) {
    if (p == nullptr) return;
    // fetch_add returns the total before this block, so the size is added again: 1000 live and a
    // 24-byte block give 1024. Usable size is counted because free gets only a pointer and must
    // subtract the same amount.
    const std::size_t now = live.fetch_add(malloc_usable_size(p), std::memory_order_relaxed) +
                            malloc_usable_size(p);
    std::size_t seen = peak.load(std::memory_order_relaxed);
    // A failed exchange reloads seen, so the loop ends once this total is stored or another thread
    // has stored one at least as high.
    while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
    }
}

void uncounted(void* p) {
    if (p != nullptr) live.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
}

}  // namespace

namespace heap_meter {

void start() {
    const std::size_t now = live.load(std::memory_order_relaxed);
    base.store(now, std::memory_order_relaxed);
    peak.store(now, std::memory_order_relaxed);
}

std::size_t peak_since_start() {
    return peak.load(std::memory_order_relaxed) - base.load(std::memory_order_relaxed);
}

}  // namespace heap_meter

extern "C" {

void* malloc(std::size_t size) {
    void* p = __libc_malloc(size);
    counted(p);
    return p;
}

void* calloc(std::size_t count, std::size_t size) {
    void* p = __libc_calloc(count, size);
    counted(p);
    return p;
}

void* realloc(void* old, std::size_t size) {
    // Read before the call, which may release old.
    const std::size_t before = old != nullptr ? malloc_usable_size(old) : 0;
    void* p = __libc_realloc(old, size);
    // Null with a nonzero size is a failure: old stays allocated and counted. With size 0, null
    // means old was freed, so its bytes come off.
    if (p != nullptr || size == 0) {
        live.fetch_sub(before, std::memory_order_relaxed);
        counted(p);
    }
    return p;
}

void free(void* p) {
    uncounted(p);
    __libc_free(p);
}

void* memalign(std::size_t alignment, std::size_t size) {
    void* p = __libc_memalign(alignment, size);
    counted(p);
    return p;
}

void* aligned_alloc(std::size_t alignment, std::size_t size) { return memalign(alignment, size); }

int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    // With 8-byte pointers, 24 passes the first test but 24 & 23 is 16, so it is refused; *out is
    // untouched on error.
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* p = memalign(alignment, size);
    if (p == nullptr) return ENOMEM;
    *out = p;
    return 0;
}

void* valloc(std::size_t size) { return memalign(4096, size); }

// Rounds up to whole 4096-byte pages: 5000 becomes 8192.
void* pvalloc(std::size_t size) { return memalign(4096, (size + 4095) & ~std::size_t{4095}); }

}  // extern "C"
