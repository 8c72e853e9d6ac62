// A growable buffer of trivially copyable values whose reservation reports a
// failed allocation to the caller instead of ending the process. The embedding
// network reserves its working storage this way; growth beyond what was
// reserved is still fatal, as everywhere else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

#include "support/alloc.h"
#include "support/failure.h"

namespace quorelfxp::ngram {

template <class T>
class FallibleBuffer {
    static_assert(std::is_trivially_copyable_v<T>);
    static constexpr std::size_t ALIGNMENT = 64;
    static_assert(alignof(T) <= ALIGNMENT);

public:
    FallibleBuffer() = default;
    FallibleBuffer(const FallibleBuffer&) = delete;
    FallibleBuffer& operator=(const FallibleBuffer&) = delete;
    FallibleBuffer(FallibleBuffer&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)),
          size_(std::exchange(other.size_, 0)),
          capacity_(std::exchange(other.capacity_, 0)) {}
    FallibleBuffer& operator=(FallibleBuffer&& other) noexcept {
        if (this != &other) {
            std::free(data_);
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
            capacity_ = std::exchange(other.capacity_, 0);
        }
        return *this;
    }
    ~FallibleBuffer() { std::free(data_); }

    // Makes the capacity at least `capacity`, growing to exactly that much.
    // False when the size in bytes cannot be represented or the allocation
    // fails; the buffer is then unchanged. The storage starts on a cache
    // line, so that rows of 64 doubles keep their vectors within lines.
    [[nodiscard]] bool try_reserve_exact(std::size_t capacity) noexcept {
        if (capacity <= capacity_) {
            return true;
        }
        // No object may be larger than the largest pointer difference.
        constexpr auto MAX_BYTES =
            static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max());
        if (capacity > (MAX_BYTES - (ALIGNMENT - 1)) / sizeof(T)) {
            return false;
        }
        // aligned_alloc takes whole multiples of the alignment.
        const std::size_t bytes = (capacity * sizeof(T) + ALIGNMENT - 1) & ~(ALIGNMENT - 1);
        void* grown = std::aligned_alloc(ALIGNMENT, bytes);
        if (grown == nullptr) {
            return false;
        }
        if (size_ != 0) {
            std::memcpy(grown, data_, size_ * sizeof(T));
        }
        std::free(data_);
        data_ = static_cast<T*>(grown);
        capacity_ = capacity;
        return true;
    }

    // Appends `count` values left for the caller to write and returns the
    // first of them. Growth past the capacity ends the process on failure.
    T* extend(std::size_t count) {
        if (count > capacity_ - size_) {
            grow_or_die(count);
        }
        T* first = data_ + size_;
        size_ += count;
        return first;
    }
    void push_back(T value) { *extend(1) = value; }
    void clear() noexcept { size_ = 0; }

    T* data() noexcept { return data_; }
    const T* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    std::size_t capacity() const noexcept { return capacity_; }

    T& operator[](std::size_t i) {
        check(i < size_, "assertion failed: index < len");
        return data_[i];
    }
    const T& operator[](std::size_t i) const {
        check(i < size_, "assertion failed: index < len");
        return data_[i];
    }

private:
    void grow_or_die(std::size_t count) {
        const std::size_t max = std::numeric_limits<std::size_t>::max() / sizeof(T);
        if (count > max - size_) {
            allocation_failed(std::numeric_limits<std::size_t>::max());
        }
        std::size_t wanted = size_ + count;
        if (capacity_ <= max / 2 && wanted < capacity_ * 2) {
            wanted = capacity_ * 2;
        }
        if (!try_reserve_exact(wanted)) {
            allocation_failed(wanted * sizeof(T));
        }
    }

    T* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace quorelfxp::ngram
