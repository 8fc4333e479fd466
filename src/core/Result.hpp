#pragma once

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

namespace plim {

// A value or the typed error that kept it from being made. C++20 has no std::expected, and
// exceptions would hide which failures an operation can produce.
template <class T, class E>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(E error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    const E& error() const { return std::get<1>(state_); }

private:
    std::variant<T, E> state_;
};

struct Ok {};

// A Result with nothing to return on success.
template <class E>
using Status = Result<Ok, E>;

}  // namespace plim
