/*
 * Runs tasks on two separate asio thread pools and ends both together.
 */
#include "src/shell/runtime.h"

#include <asio.hpp>

namespace velto::shell {

Runtime::Runtime(std::size_t workers, std::size_t blocking)
    : m_workers{std::make_unique<asio::thread_pool>(workers)},
      m_blocking{std::make_unique<asio::thread_pool>(blocking)} {}

Runtime::~Runtime() {
  shutdown();
}

void Runtime::spawn(std::function<void()> task) {
  asio::post(*m_workers, std::move(task));
}

void Runtime::spawn_blocking(std::function<void()> work) {
  asio::post(*m_blocking, std::move(work));
}

asio::thread_pool& Runtime::workers() {
  return *m_workers;
}

void Runtime::shutdown() {
  // Both pools are stopped before either is joined, so the blocking pool starts no more queued
  // work while the workers finish.
  m_workers->stop();
  m_blocking->stop();
  m_workers->join();
  m_blocking->join();
}

}  // namespace velto::shell
