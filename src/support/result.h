// A value or a typed error; errors that callers must handle travel as values.
#pragma once

#include <type_traits>
#include <utility>
#include <variant>

#include "support/failure.h"

namespace quorelfxp {

// Marks an error on its way into a Result, which keeps the two constructors apart even when T and
// E are the same type.
template <class E>
struct Err {
    E error;
};

template <class E>
Err<std::decay_t<E>> err(E&& error) {
    return Err<std::decay_t<E>>{std::forward<E>(error)};
}

template <class T, class E>
class [[nodiscard]] Result {
public:
    // Both constructors are implicit, so a function can return a plain value or err(...) directly.
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Err<E> e) : v_(std::in_place_index<1>, std::move(e.error)) {}

    bool is_ok() const { return v_.index() == 0; }
    bool is_err() const { return v_.index() == 1; }
    explicit operator bool() const { return is_ok(); }

    // Asking for the wrong side throws through check() before the null from get_if could be
    // dereferenced.
    T& value() & {
        check(is_ok(), "called value() on an error result");
        return *std::get_if<0>(&v_);
    }
    const T& value() const& {
        check(is_ok(), "called value() on an error result");
        return *std::get_if<0>(&v_);
    }
    // Moves the value out but leaves the index alone, so is_ok() stays true over a moved-from
    // value.
    T&& value() && {
        check(is_ok(), "called value() on an error result");
        return std::move(*std::get_if<0>(&v_));
    }
    E& error() & {
        check(is_err(), "called error() on a value result");
        return *std::get_if<1>(&v_);
    }
    const E& error() const& {
        check(is_err(), "called error() on a value result");
        return *std::get_if<1>(&v_);
    }

private:
    std::variant<T, E> v_;
};

}  // namespace quorelfxp
