/*
 * Runs each departure body on a thread of its own and keeps the handle until the thread is joined,
 * either by a later start once it has ended or by join_all.
 */
#include "host/host_core.h"

#include <algorithm>
#include <iterator>

namespace velto::host {

void DepartureThreads::start(std::function<void()> body) {
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::jthread thread{[body = std::move(body), finished] {
    body();
    finished->store(true, std::memory_order_release);
  }};
  std::vector<Running> ended;
  {
    std::scoped_lock lock{m_mutex};
    auto still_running = std::partition(m_threads.begin(), m_threads.end(), [](const Running& running) {
      return !running.finished->load(std::memory_order_acquire);
    });
    ended.assign(std::make_move_iterator(still_running), std::make_move_iterator(m_threads.end()));
    m_threads.erase(still_running, m_threads.end());
    m_threads.push_back(Running{std::move(thread), std::move(finished)});
  }
  // Joined outside the lock; they have finished, so this does not wait.
}

void DepartureThreads::join_all() {
  std::vector<Running> all;
  {
    std::scoped_lock lock{m_mutex};
    // Emptying the list first leaves the mutex free during the joins; a thread registered after
    // the swap is not waited for here.
    all.swap(m_threads);
  }
  for (auto& running : all)
    if (running.thread.joinable()) running.thread.join();
}

}  // namespace velto::host
