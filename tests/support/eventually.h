// Bounded waits for tests: poll a condition until it holds or a deadline
// passes, never sleep a fixed time and hope.
#pragma once

#include <chrono>
#include <thread>

namespace velto::test {

// True as soon as `condition()` holds; false when `limit` passed first.
template <class Condition>
bool eventually(Condition&& condition, std::chrono::milliseconds limit = std::chrono::seconds{10}) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds{5});
  }
}

}  // namespace velto::test
