#pragma once

#include <type_traits>
#include <utility>
#include <variant>

namespace zdv {

// The error of a failed call, spelled as std::unexpected is; see Expected.
template <typename E>
struct Unexpected {
    E error;
};
template <typename E>
Unexpected(E) -> Unexpected<E>;

// A value or the error that took its place: the one way the core reports a failure. A subset of
// std::expected, which the fuzz build's clang cannot yet take from libstdc++ 12.
template <typename T, typename E>
class [[nodiscard]] Expected {
  public:
    template <typename U = T>
    requires std::is_constructible_v<T, U&&> Expected(U&& value)
        : m_state(std::in_place_index<0>, std::forward<U>(value)) {}
    template <typename G>
    Expected(Unexpected<G> failed) : m_state(std::in_place_index<1>, std::move(failed.error)) {}

    bool has_value() const { return m_state.index() == 0; }
    explicit operator bool() const { return has_value(); }

    T& value() & { return std::get<0>(m_state); }
    const T& value() const& { return std::get<0>(m_state); }
    T&& value() && { return std::get<0>(std::move(m_state)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    E& error() & { return std::get<1>(m_state); }
    const E& error() const& { return std::get<1>(m_state); }

  private:
    std::variant<T, E> m_state;
};

// A call that gives nothing back when it succeeds.
struct Done {};

}  // namespace zdv
