// The paired machines' clients whose connection broke without a goodbye. A
// network blip must not move a shell: what such a client showed stays shown
// by it for a grace period, long enough for its machine to dial again, and a
// client of the same machine that comes back within it takes those terminals
// up again. When the grace ends, `on_expiry` runs the departure that a
// goodbye would have run at once.
//
// Any thread may call these. One timer thread, started with the first hold,
// runs the expiries; it is stopped and joined when the object goes, which the
// host core makes happen before the tables the expiries touch go.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <stop_token>
#include <thread>

namespace velto::host {

class LostLinks {
 public:
  using Clock = std::chrono::steady_clock;

  // More clients than this waiting at once (a machine that connects and drops
  // again and again) depart at once instead of being held.
  static constexpr size_t max_held = 64;

  LostLinks() = default;
  LostLinks(const LostLinks&) = delete;
  LostLinks& operator=(const LostLinks&) = delete;
  ~LostLinks();

  // Holds the client until `until`, then runs `on_expiry` on the timer
  // thread. False when it is not held (the bound is reached or no timer
  // thread could start): the caller departs the client at once.
  [[nodiscard]] bool hold(uint64_t client, Clock::time_point until, std::function<void()> on_expiry);

  size_t held() const;

 private:
  struct Held {
    Clock::time_point until;
    std::function<void()> on_expiry;
  };

  void run(std::stop_token stop);

  mutable std::mutex m_mutex;
  std::condition_variable_any m_changed;
  std::map<uint64_t, Held> m_held;  // by client id
  uint64_t m_changes = 0;           // wakes the timer for an earlier deadline
  std::jthread m_timer;             // last: stopped and joined first
};

}  // namespace velto::host
