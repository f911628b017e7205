// The part of the pairing service that the exchanges share, whatever endpoint carries them: the listener
// through which every pairing event leaves for the windows, the paired machines, the questions that wait
// for the local user's answer, the signal that ends those waits, the one-exchange-at-a-time lock, the host
// connections that paired machines hold to this machine, and the time limits of the protocol.
//
// Any thread: commands, exchanges and timers call in; every lock here is short except `pairing_lock`, which
// an exchange holds for its whole run (exchanges only try it; the window timer waits for it).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/base/guarded.h"
#include "src/pairing/endpoint_id.h"
#include "src/pairing/link.h"
#include "src/pairing/paired_file.h"
#include "src/pairing/pairing_error.h"

namespace velto::host {
class HostCore;
}

namespace velto::pairing {

inline constexpr std::string_view unnamed_machine = "Unnamed machine";

// Another machine asks to pair with this one (the first question of a responder).
struct AskedRequest {
  uint64_t id = 0;
  std::string name;
};
// The confirmation question: does the other machine show this code?
struct PairRequest {
  uint64_t id = 0;
  std::string name;
  std::string check;
};

// Where pairing events leave for the windows; implemented by the application. Called from any thread, with
// no pairing lock held but `pairing_lock`.
class PairingListener {
 public:
  virtual ~PairingListener() = default;
  virtual void asked(const AskedRequest& request) = 0;
  virtual void request(const PairRequest& request) = 0;
  virtual void request_ended(uint64_t id) = 0;
  // The machine (its id text) was unpaired: the application hangs up its connection to that machine's host.
  virtual void machine_forgotten(const std::string& endpoint_id) = 0;
  virtual void changed() = 0;
  // A paired machine (its id text) was heard on the local network, newly or again after it had gone quiet:
  // what waits to reach it may try now.
  virtual void machine_found(const std::string& endpoint_id) { (void)endpoint_id; }
};

// A single-use answer to one pairing question: the user's yes or no, or closed without one (which reads as
// no).
class AnswerSlot {
 public:
  // Gives the answer; false when the slot already had one or was closed.
  bool give(bool confirmed);
  void close();
  // The answer, or false once closed or at the deadline.
  bool wait(std::chrono::steady_clock::time_point deadline);

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::optional<bool> m_answer;
  bool m_closed = false;
};

// A wake-all signal: subscribers are called on every firing, on the firing thread.
class CancelNotice {
 public:
  class Subscription {
   public:
    Subscription() = default;
    Subscription(CancelNotice* notice, uint64_t id) : m_notice{notice}, m_id{id} {}
    Subscription(Subscription&& other) noexcept
        : m_notice{std::exchange(other.m_notice, nullptr)}, m_id{other.m_id} {}
    Subscription& operator=(Subscription&&) = delete;
    ~Subscription() {
      if (m_notice) m_notice->unsubscribe(m_id);
    }

   private:
    CancelNotice* m_notice = nullptr;
    uint64_t m_id = 0;
  };

  [[nodiscard]] Subscription subscribe(std::function<void()> callback);
  void fire();

 private:
  void unsubscribe(uint64_t id);

  std::mutex m_mutex;
  uint64_t m_next = 1;
  std::map<uint64_t, std::function<void()>> m_callbacks;
};

// The limits of the pairing protocol; tests shorten them.
struct PairingTimeouts {
  using Duration = std::chrono::steady_clock::duration;
  Duration dial = std::chrono::seconds{10};           // connect and open the stream
  Duration offer = std::chrono::seconds{130};         // initiator: the offer after pair
  Duration accept_stream = std::chrono::seconds{10};  // responder: the stream after the connection
  Duration request = std::chrono::seconds{10};        // responder: the first message
  Duration user_answer = std::chrono::seconds{120};   // each side: its own user's answer
  Duration reveal = std::chrono::seconds{10};         // responder: the reveal after the offer
  Duration peer_answer = std::chrono::seconds{130};   // each side: the other side's confirmed or declined
  Duration last_word = std::chrono::seconds{10};      // done and the close after it; finish_with_message
  Duration unpair_answer = std::chrono::seconds{5};   // the remover: done after unpair
};

// A served host connection of a paired machine.
struct HostLink {
  EndpointId peer{};
  std::shared_ptr<Closable> connection;
};

class PairingCore {
 public:
  PairingCore(std::filesystem::path dir, std::shared_ptr<host::HostCore> host,
              std::shared_ptr<PairingListener> listener, PairingTimeouts timeouts = {});
  PairingCore(const PairingCore&) = delete;
  PairingCore& operator=(const PairingCore&) = delete;

  const std::filesystem::path& dir() const { return m_paired.dir(); }
  PairingListener& listener() { return *m_listener; }
  PairedCache& paired() { return m_paired; }
  const PairingTimeouts& timeouts() const { return m_timeouts; }

  // A copy of the paired machines, loading "paired.json" when needed; a failure is `storage`.
  PairingResult<PairedList> paired_machines_snapshot();

  // One exchange at a time: the exchanges only try it, the window timer waits for it.
  std::mutex& pairing_lock() { return m_pairing_lock; }

  // Request ids start at 1 and are never reused.
  uint64_t next_request_id() { return m_request_counter.fetch_add(1, std::memory_order_relaxed); }

  // Registers the question `id` (replacing a slot of the same id).
  std::shared_ptr<AnswerSlot> register_answer(uint64_t id);
  // Takes the slot of `id` out, or none.
  std::shared_ptr<AnswerSlot> take_answer(uint64_t id);
  // Closes every waiting slot (they read as no) and fires the cancel notice.
  void empty_pending_answers();
  CancelNotice& cancel_notice() { return m_cancel_notice; }

  // Records the peer: an already listed id keeps its record (and name), else {name, id} is appended.
  PairingResult<PairedMachine> record_peer(std::string name, const EndpointId& id);
  // Tells the application, closes the machine's served host connections ("cut off") and has this machine's
  // host drop its clients.
  void forget_machine(const EndpointId& id);

  // Served host connections.
  void add_host_link(const EndpointId& peer, std::shared_ptr<Closable> connection);
  void remove_host_link(const Closable* connection);
  // Has this machine's host forget what the machine left behind (its clients, what it owned).
  void drop_machine_clients(const EndpointId& id);

 private:
  PairedCache m_paired;
  std::shared_ptr<host::HostCore> m_host;
  std::shared_ptr<PairingListener> m_listener;
  PairingTimeouts m_timeouts;
  std::mutex m_pairing_lock;
  std::atomic<uint64_t> m_request_counter{1};
  host::base::Guarded<std::map<uint64_t, std::shared_ptr<AnswerSlot>>> m_pending;
  CancelNotice m_cancel_notice;
  host::base::Guarded<std::vector<HostLink>> m_host_links;
};

// This machine's name as the other machines see it: the system's host name, else "Unnamed machine".
std::string this_machine_name();
// A peer's announced name, trimmed; "Unnamed machine" when absent or blank.
std::string peer_name_or_default(const std::optional<std::string>& name);

}  // namespace velto::pairing
