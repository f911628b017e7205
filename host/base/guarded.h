// Guarded<T>: a value that can only be reached with its lock held.
//
// Thread-safe: any thread may call `with`; the function runs under the lock.
#pragma once

#include <mutex>
#include <utility>

namespace velto::host::base {

template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : m_value{std::move(value)} {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  template <class F>
  decltype(auto) with(F&& fn) {
    std::scoped_lock lock{m_mutex};
    return std::forward<F>(fn)(m_value);
  }
  template <class F>
  decltype(auto) with(F&& fn) const {
    std::scoped_lock lock{m_mutex};
    return std::forward<F>(fn)(m_value);
  }

 private:
  mutable std::mutex m_mutex;
  T m_value{};
};

}  // namespace velto::host::base
