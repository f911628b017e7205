// A writer's stand-in for tests of writes made in place: each call blocks
// until the test lets it go, then takes only the first few bytes, so that the
// test can make other messages arrive while a write is under way.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

namespace velto::test {

class StalledTake {
 public:
  // Bytes of each call that are taken; the rest is left for the caller.
  static constexpr size_t taken = 3;

  size_t take(std::string_view bytes) {
    std::unique_lock lock{m_mutex};
    ++m_calls;
    m_entered.notify_all();
    m_go.wait(lock, [&] { return m_released; });
    const size_t put = std::min(bytes.size(), taken);
    m_written.append(bytes.substr(0, put));
    return put;
  }
  // Until the first call has begun.
  void wait_entered() {
    std::unique_lock lock{m_mutex};
    m_entered.wait(lock, [&] { return m_calls > 0; });
  }
  // Lets the calls, those waiting and all later ones, go on.
  void release() {
    std::scoped_lock lock{m_mutex};
    m_released = true;
    m_go.notify_all();
  }
  std::string written() {
    std::scoped_lock lock{m_mutex};
    return m_written;
  }
  int calls() {
    std::scoped_lock lock{m_mutex};
    return m_calls;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_entered, m_go;
  bool m_released = false;
  int m_calls = 0;
  std::string m_written;
};

}  // namespace velto::test
