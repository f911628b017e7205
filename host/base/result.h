// Result<T, E>: a value or the error that kept it from being made.
//
// Every fallible function in Velto returns one of these instead of throwing.
// There is deliberately no default constructor: a Result that nobody filled in
// must not pass for success.
#pragma once

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

namespace velto::host::base {

template <class T, class E>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  Result(T value) : m_state{std::in_place_index<0>, std::move(value)} {}  // NOLINT: implicit by design
  Result(E error) : m_state{std::in_place_index<1>, std::move(error)} {}  // NOLINT: implicit by design

  bool ok() const noexcept { return m_state.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(m_state);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(m_state);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(m_state));
  }

  E& error() & {
    assert(!ok());
    return std::get<1>(m_state);
  }
  const E& error() const& {
    assert(!ok());
    return std::get<1>(m_state);
  }
  E&& error() && {
    assert(!ok());
    return std::get<1>(std::move(m_state));
  }

  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  template <class U>
  T value_or(U&& fallback) const& {
    return ok() ? value() : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  std::variant<T, E> m_state;
};

// Result<void, E>: success, or an error.
template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  static Result success() { return Result{}; }
  Result(E error) : m_error{std::move(error)}, m_ok{false} {}  // NOLINT: implicit by design

  bool ok() const noexcept { return m_ok; }
  explicit operator bool() const noexcept { return m_ok; }
  void value() const { assert(m_ok); }

  E& error() & {
    assert(!m_ok);
    return m_error;
  }
  const E& error() const& {
    assert(!m_ok);
    return m_error;
  }
  E&& error() && {
    assert(!m_ok);
    return std::move(m_error);
  }

 private:
  Result() : m_ok{true} {}
  E m_error{};
  bool m_ok;
};

}  // namespace velto::host::base

// VELTO_TRY(expr): evaluates a Result; on error returns the error from the
// enclosing function, otherwise yields the value. Built on GNU statement
// expressions, which g++ and clang accept.
#define VELTO_TRY(expr)                            \
  __extension__({                                  \
    auto&& velto_try_result_ = (expr);             \
    if (!velto_try_result_.ok()) {                 \
      return std::move(velto_try_result_).error(); \
    }                                              \
    std::move(velto_try_result_).value();          \
  })

// VELTO_TRY_VOID(expr): as VELTO_TRY for a Result<void, E>.
#define VELTO_TRY_VOID(expr)                       \
  do {                                             \
    auto&& velto_try_result_ = (expr);             \
    if (!velto_try_result_.ok()) {                 \
      return std::move(velto_try_result_).error(); \
    }                                              \
  } while (false)
