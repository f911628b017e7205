// ThreadSet: threads that each run one job to its end, owned by one object.
// A finished thread is joined the next time a thread starts; the rest are
// asked to stop and joined when the set goes, so nothing outlives its owner.
//
// Any thread may start jobs; the set must not be destroyed by one of its own
// jobs.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <thread>
#include <vector>

namespace velto::host::base {

class ThreadSet {
 public:
  ThreadSet() = default;
  ThreadSet(const ThreadSet&) = delete;
  ThreadSet& operator=(const ThreadSet&) = delete;
  ~ThreadSet() { stop_and_join(); }

  // Runs `job` on a thread of its own; the token asks it to stop early.
  // False when the system would not start a thread (the job has not run).
  [[nodiscard]] bool start(std::function<void(std::stop_token)> job) {
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::jthread thread;
    try {
      thread = std::jthread{[job = std::move(job), finished](std::stop_token stop) {
        job(stop);
        finished->store(true, std::memory_order_release);
      }};
    } catch (const std::system_error&) {
      return false;
    }
    std::vector<Running> ended;
    std::scoped_lock lock{m_mutex};
    std::erase_if(m_running, [&](Running& running) {
      if (!running.finished->load(std::memory_order_acquire)) return false;
      ended.push_back(std::move(running));
      return true;
    });
    m_running.push_back(Running{std::move(thread), std::move(finished)});
    // `ended` joins its threads (all at their last instruction) as it goes.
    return true;
  }

  // Asks every job to stop and waits for all of them.
  void stop_and_join() {
    std::vector<Running> all;
    {
      std::scoped_lock lock{m_mutex};
      all.swap(m_running);
    }
    for (auto& running : all) running.thread.request_stop();
    all.clear();
  }

  size_t running() {
    std::scoped_lock lock{m_mutex};
    size_t count = 0;
    for (const auto& running : m_running) count += !running.finished->load(std::memory_order_acquire);
    return count;
  }

 private:
  struct Running {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  std::mutex m_mutex;
  std::vector<Running> m_running;
};

}  // namespace velto::host::base
