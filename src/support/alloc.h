// Allocation that never throws: a failed allocation in the system's own code
// writes "memory allocation of N bytes failed" and ends the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

namespace quorelfxp {

[[noreturn]] void allocation_failed(std::size_t size) noexcept;

// malloc that ends the process on failure; never returns null.
void* checked_malloc(std::size_t size) noexcept;

template <class T>
struct FatalAllocator {
    using value_type = T;

    FatalAllocator() noexcept = default;
    template <class U>
    FatalAllocator(const FatalAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) noexcept {
        if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) {
            allocation_failed(std::numeric_limits<std::size_t>::max());
        }
        return static_cast<T*>(checked_malloc(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t) noexcept { std::free(p); }

    template <class U>
    bool operator==(const FatalAllocator<U>&) const noexcept { return true; }
};

template <class T>
using Vec = std::vector<T, FatalAllocator<T>>;

using String = std::basic_string<char, std::char_traits<char>, FatalAllocator<char>>;

}  // namespace quorelfxp
