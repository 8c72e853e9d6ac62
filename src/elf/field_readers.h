// Fixed-width unsigned readers over the front of a byte view, and the cursor
// that reads a record's fields one after another with them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "elf/machine.h"
#include "support/bytes.h"
#include "support/result.h"

namespace quorelfxp::elf {

enum class ByteOrder : std::uint8_t { Little, Big };

template <class T>
struct Read {
    T value;
    Bytes rest;
};

// The count of bytes still needed, 1 to the width.
struct Incomplete {
    std::size_t needed;
};

namespace detail {
template <class T, bool Big>
inline Result<Read<T>, Incomplete> read_uint(Bytes in) {
    constexpr std::size_t W = sizeof(T);
    if (in.size() < W) {
        return err(Incomplete{W - in.size()});
    }
    return Read<T>{load_uint<T, Big>(in.data()), in.subspan(W)};
}
}  // namespace detail

inline Result<Read<std::uint16_t>, Incomplete> read_u16_le(Bytes in) { return detail::read_uint<std::uint16_t, false>(in); }
inline Result<Read<std::uint16_t>, Incomplete> read_u16_be(Bytes in) { return detail::read_uint<std::uint16_t, true>(in); }
inline Result<Read<std::uint32_t>, Incomplete> read_u32_le(Bytes in) { return detail::read_uint<std::uint32_t, false>(in); }
inline Result<Read<std::uint32_t>, Incomplete> read_u32_be(Bytes in) { return detail::read_uint<std::uint32_t, true>(in); }
inline Result<Read<std::uint64_t>, Incomplete> read_u64_le(Bytes in) { return detail::read_uint<std::uint64_t, false>(in); }
inline Result<Read<std::uint64_t>, Incomplete> read_u64_be(Bytes in) { return detail::read_uint<std::uint64_t, true>(in); }

// A 16-bit field that the buffer may end inside: either the value, or the
// 0 or 1 bytes that were left of it (in file order).
struct PartialU16 {
    bool complete = false;
    std::uint16_t value = 0;      // meaningful when complete
    std::uint8_t kept_len = 0;    // meaningful when cut short: 0 or 1
    std::uint8_t kept_byte = 0;   // the byte left, when kept_len is 1

    static PartialU16 of(std::uint16_t v) { return PartialU16{true, v, 0, 0}; }
    // The value, or 0 for a field that was cut short.
    std::uint16_t value_or_zero() const { return complete ? value : 0; }
};

// Reads a record's fields in one byte order. The first field that is cut short
// stops the cursor: it and every later field read as 0, and the cursor keeps
// what that field lacked and how many fields came before it.
template <ByteOrder Order>
class FieldCursor {
public:
    explicit FieldCursor(Bytes bytes) : rest_(bytes) {}

    std::uint16_t u16() { return take(Big ? read_u16_be : read_u16_le); }
    std::uint32_t u32() { return take(Big ? read_u32_be : read_u32_le); }
    std::uint64_t u64() { return take(Big ? read_u64_be : read_u64_le); }
    // An address-sized field: u64 in the 64-bit layout, u32 zero-extended in the 32-bit one.
    std::uint64_t word(WordSize size) { return size == WordSize::Bits64 ? u64() : u32(); }

    // A 16-bit field that need not be whole: it takes whatever is left of it,
    // and does not stop the cursor.
    PartialU16 partial_u16() {
        if (!failed_ && rest_.size() >= 2) {
            return PartialU16::of(u16());
        }
        PartialU16 p;
        if (!failed_ && !rest_.empty()) {
            p.kept_len = 1;
            p.kept_byte = rest_[0];
        }
        rest_ = rest_.subspan(rest_.size());
        return p;
    }

    bool failed() const { return failed_; }
    Incomplete shortfall() const { return shortfall_; }
    // The fields read whole before the cursor stopped (or so far): the
    // position of the field that was cut short.
    std::size_t fields_read() const { return fields_read_; }
    Bytes rest() const { return rest_; }

private:
    static constexpr bool Big = Order == ByteOrder::Big;

    template <class T>
    T take(Result<Read<T>, Incomplete> (*reader)(Bytes)) {
        if (failed_) {
            return 0;
        }
        auto r = reader(rest_);
        if (!r.is_ok()) {
            failed_ = true;
            shortfall_ = r.error();
            return 0;
        }
        ++fields_read_;
        rest_ = r.value().rest;
        return r.value().value;
    }

    Bytes rest_;
    bool failed_ = false;
    Incomplete shortfall_{0};
    std::size_t fields_read_ = 0;
};

}  // namespace quorelfxp::elf
