// The async runtime of the application: a pool of worker threads for command tasks and a larger pool for work
// that blocks (host exchanges, file and process calls), so that blocked work never starves the tasks.
//
// Any thread may spawn. The destructor stops taking work, lets what is running finish and joins every thread.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace asio {
class thread_pool;
}

namespace velto::shell {

class Runtime {
 public:
  Runtime(std::size_t workers, std::size_t blocking);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Any thread: runs `task` on a worker thread.
  void spawn(std::function<void()> task);
  // Any thread: runs `work`, which may block, on the blocking pool.
  void spawn_blocking(std::function<void()> work);

  // The worker pool, for timers and strands of asio.
  asio::thread_pool& workers();

  // Stops the pools: queued work that has not started is dropped, running work finishes. Idempotent.
  void shutdown();

 private:
  std::unique_ptr<asio::thread_pool> m_workers;
  std::unique_ptr<asio::thread_pool> m_blocking;
};

}  // namespace velto::shell
