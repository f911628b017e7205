#include "host/lost_links.h"

#include <system_error>
#include <utility>
#include <vector>

#include "host/base/log.h"

namespace velto::host {

namespace {

base::log::Logger logger() {
  return base::log::target("velto_host::lost_links");
}

}  // namespace

LostLinks::~LostLinks() {
  if (!m_timer.joinable()) return;
  m_timer.request_stop();
  m_changed.notify_all();
  m_timer.join();
}

bool LostLinks::hold(uint64_t client, Clock::time_point until, std::function<void()> on_expiry) {
  {
    std::scoped_lock lock{m_mutex};
    if (m_held.size() >= max_held) {
      logger()->warn("{} clients of paired machines wait for their machine already: one more departs at once",
                     m_held.size());
      return false;
    }
    if (!m_timer.joinable()) {
      try {
        m_timer = std::jthread{[this](std::stop_token stop) { run(stop); }};
      } catch (const std::system_error& error) {
        logger()->warn("no thread to wait for a paired machine's return: {}", error.what());
        return false;
      }
    }
    m_held.insert_or_assign(client, Held{until, std::move(on_expiry)});
    ++m_changes;
  }
  m_changed.notify_all();
  return true;
}

size_t LostLinks::held() const {
  std::scoped_lock lock{m_mutex};
  return m_held.size();
}

// Timer thread.
void LostLinks::run(std::stop_token stop) {
  std::unique_lock lock{m_mutex};
  while (!stop.stop_requested()) {
    auto next = Clock::time_point::max();
    for (const auto& [client, held] : m_held) next = std::min(next, held.until);
    // Bounded even with nothing held, so that a stop is never missed for long.
    next = std::min(next, Clock::now() + std::chrono::seconds{5});
    const uint64_t seen = m_changes;
    m_changed.wait_until(lock, stop, next, [&] { return m_changes != seen; });
    if (stop.stop_requested()) return;

    std::vector<std::function<void()>> due;
    const auto now = Clock::now();
    for (auto it = m_held.begin(); it != m_held.end();) {
      if (it->second.until <= now) {
        due.push_back(std::move(it->second.on_expiry));
        it = m_held.erase(it);
      } else {
        ++it;
      }
    }
    // The departures take the host's locks: never under this one.
    lock.unlock();
    for (auto& expiry : due)
      if (expiry) expiry();
    lock.lock();
  }
}

}  // namespace velto::host
