/*
 * Keeps what pairing exchanges share: questions waiting for the user, the paired machines and the
 * host connections served to them. An exchange registers a slot and waits on it, while another
 * thread takes the slot out by id and gives the answer. Cancelling closes the waiting slots and
 * then fires the notice, which wakes whatever else has subscribed. Slots, notice and lists each
 * have their own lock.
 */
#include "src/pairing/core.h"

#include <algorithm>

#include "host/base/log.h"
#include "host/base/text.h"
#include "host/departures.h"
#include "host/local_host.h"

namespace velto::pairing {

// ---------------------------------------------------------------------------
// Answer slots and the cancel notice

bool AnswerSlot::give(bool confirmed) {
  {
    std::scoped_lock lock{m_mutex};
    // The first answer wins: after give(true), a later give(false) returns false and changes
    // nothing.
    if (m_closed || m_answer) return false;
    m_answer = confirmed;
  }
  // Notifying after the lock is released lets the woken thread take it at once.
  m_changed.notify_all();
  return true;
}

// Does not erase an answer already given: give(true), then close(), still makes wait return true.
void AnswerSlot::close() {
  {
    std::scoped_lock lock{m_mutex};
    m_closed = true;
  }
  m_changed.notify_all();
}

bool AnswerSlot::wait(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock{m_mutex};
  // The condition is tested before sleeping, so an answer given ahead of the wait is not missed,
  // and spurious wake-ups do not end it.
  m_changed.wait_until(lock, deadline, [&] { return m_closed || m_answer.has_value(); });
  return m_answer.value_or(false);
}

// The Subscription holds a plain pointer, so the notice must outlive it. Earlier firings are not
// repeated for a new subscriber.
CancelNotice::Subscription CancelNotice::subscribe(std::function<void()> callback) {
  std::scoped_lock lock{m_mutex};
  const uint64_t id = m_next++;
  m_callbacks.emplace(id, std::move(callback));
  return Subscription{this, id};
}

void CancelNotice::fire() {
  // The callbacks run under the lock, so that a subscription that ends has no callback running after it.
  // They only close connections and set flags; none of them subscribes.
  std::scoped_lock lock{m_mutex};
  for (auto& [id, callback] : m_callbacks) callback();
}

// Waits for a firing in progress, as both take the same mutex. A callback must therefore not end a
// subscription of this notice: it would block on its own thread.
void CancelNotice::unsubscribe(uint64_t id) {
  std::scoped_lock lock{m_mutex};
  m_callbacks.erase(id);
}

// ---------------------------------------------------------------------------
// PairingCore

PairingCore::PairingCore(std::filesystem::path dir, std::shared_ptr<host::HostCore> host,
                         std::shared_ptr<PairingListener> listener, PairingTimeouts timeouts)
    : m_paired{std::move(dir)},
      m_host{std::move(host)},
      m_listener{std::move(listener)},
      m_timeouts{timeouts} {}

PairingResult<PairedList> PairingCore::paired_machines_snapshot() {
  auto list = m_paired.snapshot();
  if (!list) return PairingError::storage(std::move(list).error());
  return std::move(list).value();
}

std::shared_ptr<AnswerSlot> PairingCore::register_answer(uint64_t id) {
  auto slot = std::make_shared<AnswerSlot>();
  std::shared_ptr<AnswerSlot> replaced = m_pending.with([&](auto& pending) {
    // For a new id, pending[id] first creates an empty pointer, hence the null test below. For a
    // known id the old slot comes out and is closed, so its waiter does not sit until the
    // deadline.
    auto previous = std::exchange(pending[id], slot);
    return previous;
  });
  if (replaced) replaced->close();
  return slot;
}

// Finding and erasing under one lock gives the slot to a single caller; a second one gets null.
// The waiter keeps its own shared pointer, so the slot survives leaving the map.
std::shared_ptr<AnswerSlot> PairingCore::take_answer(uint64_t id) {
  return m_pending.with([&](auto& pending) -> std::shared_ptr<AnswerSlot> {
    auto found = pending.find(id);
    if (found == pending.end()) return nullptr;
    auto slot = std::move(found->second);
    pending.erase(found);
    return slot;
  });
}

void PairingCore::empty_pending_answers() {
  // The whole map is swapped out first, so slots are closed without holding its lock. A question
  // registered after the swap stays open.
  auto slots = m_pending.with([](auto& pending) { return std::exchange(pending, {}); });
  for (auto& [id, slot] : slots) slot->close();
  m_cancel_notice.fire();
}

PairingResult<PairedMachine> PairingCore::record_peer(std::string name, const EndpointId& id) {
  auto recorded = m_paired.change([&](PairedList& list) {
    auto found =
        std::find_if(list.begin(), list.end(), [&](const PairedMachine& m) { return m.endpoint_id == id; });
    // Matching goes by id, not name: a machine listed as "desk" that pairs again as "laptop" comes
    // back as "desk".
    if (found != list.end()) return *found;
    list.push_back(PairedMachine{std::move(name), id});
    return list.back();
  });
  if (!recorded) return PairingError::storage(std::move(recorded).error());
  host::base::log::target("velto_lib::pairing")
      ->info("paired with {} ({})", recorded->name, endpoint_id_to_string(id));
  host::base::log::flush();  // written out at once, as the connections are
  return std::move(recorded).value();
}

// Does not touch the paired list, and closed links stay listed until remove_host_link. The
// listener is called outside the link lock, as its contract asks.
void PairingCore::forget_machine(const EndpointId& id) {
  m_listener->machine_forgotten(endpoint_id_to_string(id));
  m_host_links.with([&](std::vector<HostLink>& links) {
    for (HostLink& link : links)
      if (link.peer == id) link.connection->close(close_refused_code, close_cut_off_reason);
  });
  drop_machine_clients(id);
}

void PairingCore::add_host_link(const EndpointId& peer, std::shared_ptr<Closable> connection) {
  m_host_links.with([&](std::vector<HostLink>& links) {
    links.push_back(HostLink{peer, std::move(connection)});
  });
}

void PairingCore::remove_host_link(const Closable* connection) {
  m_host_links.with([&](std::vector<HostLink>& links) {
    // Compares connections rather than peers, since one machine may hold several links; an
    // unlisted connection changes nothing.
    std::erase_if(links, [&](const HostLink& link) { return link.connection.get() == connection; });
  });
}

void PairingCore::drop_machine_clients(const EndpointId& id) {
  // The core may be built without a host, and then there are no clients to drop.
  if (!m_host) return;
  host::session_departure(*m_host, host::MachineDeparted{endpoint_id_to_string(id)});
}

// ---------------------------------------------------------------------------
// Names

std::string this_machine_name() {
  auto name = host::machine_host_name();
  // A failed lookup, an empty name and invalid UTF-8 all lead to the default, so callers get
  // non-empty, valid text.
  if (!name || name->empty() || !host::base::is_valid_utf8(*name)) return std::string{unnamed_machine};
  return *name;
}

std::string peer_name_or_default(const std::optional<std::string>& name) {
  if (!name) return std::string{unnamed_machine};
  // `trimmed` points into `name`, so the return makes a copy: " desk " gives "desk", and blanks
  // alone give the default.
  std::string_view trimmed = host::base::trim(*name);
  if (trimmed.empty()) return std::string{unnamed_machine};
  return std::string{trimmed};
}

}  // namespace velto::pairing
