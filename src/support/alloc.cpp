#include "support/alloc.h"

#include <cstdio>

#include "support/stderr.h"

namespace quorelfxp {

void allocation_failed(std::size_t size) noexcept {
    char line[80];
    int n = std::snprintf(line, sizeof line, "memory allocation of %zu bytes failed\n", size);
    write_stderr(line, static_cast<std::size_t>(n));
    std::abort();
}

void* checked_malloc(std::size_t size) noexcept {
    // malloc(0) may legitimately return null; ask for one byte instead.
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) {
        allocation_failed(size);
    }
    return p;
}

}  // namespace quorelfxp
