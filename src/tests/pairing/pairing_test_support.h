// What the pairing tests share: a listener that records every event and can answer the questions it is
// shown, and a pairing core over a temporary directory with short time limits.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "src/pairing/core.h"
#include "tests/support/temp_dir.h"

namespace velto::pairing::testing {

class RecordingListener final : public PairingListener {
 public:
  void asked(const AskedRequest& request) override {
    record("asked " + std::to_string(request.id) + " " + request.name);
    if (on_asked) on_asked(request);
  }
  void request(const PairRequest& request) override {
    {
      std::scoped_lock lock{m_mutex};
      m_checks.push_back(request.check);
    }
    record("request " + std::to_string(request.id) + " " + request.name);
    if (on_request) on_request(request);
  }
  void request_ended(uint64_t id) override { record("ended " + std::to_string(id)); }
  void machine_forgotten(const std::string& endpoint_id) override { record("forgotten " + endpoint_id); }
  void changed() override { record("changed"); }
  void machine_found(const std::string& endpoint_id) override { record("found " + endpoint_id); }

  std::vector<std::string> events() const {
    std::scoped_lock lock{m_mutex};
    return m_events;
  }
  std::vector<std::string> checks() const {
    std::scoped_lock lock{m_mutex};
    return m_checks;
  }
  // Waits (bounded) until an event starting with `prefix` was recorded.
  bool wait_for(std::string_view prefix, std::chrono::milliseconds limit = std::chrono::seconds{10}) {
    std::unique_lock lock{m_mutex};
    return m_changed.wait_for(lock, limit, [&] {
      for (const auto& event : m_events)
        if (event.starts_with(prefix)) return true;
      return false;
    });
  }

  // Set before the exchange starts; called on the exchange's thread.
  std::function<void(const AskedRequest&)> on_asked;
  std::function<void(const PairRequest&)> on_request;

 private:
  void record(std::string event) {
    {
      std::scoped_lock lock{m_mutex};
      m_events.push_back(std::move(event));
    }
    m_changed.notify_all();
  }

  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::string> m_events;
  std::vector<std::string> m_checks;
};

inline PairingTimeouts short_timeouts() {
  using namespace std::chrono_literals;
  PairingTimeouts t;
  t.dial = 2s;
  t.offer = 3s;
  t.accept_stream = 2s;
  t.request = 2s;
  t.user_answer = 2s;
  t.reveal = 2s;
  t.peer_answer = 3s;
  t.last_word = 1s;
  t.unpair_answer = 1s;
  return t;
}

// One machine's side: its directory, listener and core.
struct Machine {
  explicit Machine(uint8_t id_fill, PairingTimeouts timeouts = short_timeouts())
      : listener{std::make_shared<RecordingListener>()},
        core{std::make_unique<PairingCore>(dir.path(), nullptr, listener, timeouts)} {
    id = endpoint_id_filled(id_fill);
  }
  test::TempDir dir;
  EndpointId id;
  std::shared_ptr<RecordingListener> listener;
  std::unique_ptr<PairingCore> core;
};

// Answers every question of `machine` at once, as its user would with `pairing_answer`.
inline void answer_all(Machine& machine, bool asked, bool check) {
  PairingCore* core = machine.core.get();
  machine.listener->on_asked = [core, asked](const AskedRequest& r) {
    if (auto slot = core->take_answer(r.id)) slot->give(asked);
  };
  machine.listener->on_request = [core, check](const PairRequest& r) {
    if (auto slot = core->take_answer(r.id)) slot->give(check);
  };
}

}  // namespace velto::pairing::testing
