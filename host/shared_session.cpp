/*
 * Paces each output stream by the bytes sent but not yet acknowledged, and keeps a terminal's
 * attachments and followers. A sender passes a chunk through admit or admit_waiting, which count
 * it; acknowledge takes it off again and wakes waiters, and close makes all later admissions fail.
 */
#include "host/shared_session.h"

#include <algorithm>
#include <limits>

#include "host/sessions.h"
#include "host/wire/events.h"

namespace velto::host {

void ClientSlot::close() {
  {
    // Setting the flag under the mutex keeps a waiter from missing it between its check and its
    // sleep.
    std::scoped_lock lock{m_mutex};
    m_closed = true;
  }
  m_changed.notify_all();
}

bool ClientSlot::is_closed() const {
  std::scoped_lock lock{m_mutex};
  return m_closed;
}

// Expects m_mutex to be held. The sum stops at the largest value instead of wrapping to a small
// one.
void ClientSlot::count(uint32_t seq, uint64_t bytes) {
  m_outstanding = bytes > std::numeric_limits<uint64_t>::max() - m_outstanding
                      ? std::numeric_limits<uint64_t>::max()
                      : m_outstanding + bytes;
  m_ring.emplace_back(seq, bytes);
}

bool ClientSlot::admit_waiting(uint32_t seq, uint64_t bytes) {
  std::unique_lock lock{m_mutex};
  // The new chunk is not part of the test, so one chunk may overshoot the limit. Once over it, the
  // sender waits for the total to fall below resume_level, not merely to the limit.
  if (m_outstanding > limit && !m_closed) {
    m_changed.wait(lock, [&] {
      if (m_closed || m_outstanding < resume_level) return true;
      ++m_wakeups;
      return false;
    });
  }
  if (m_closed) return false;
  count(seq, bytes);
  return true;
}

bool ClientSlot::admit(uint32_t seq, uint64_t bytes) {
  std::scoped_lock lock{m_mutex};
  if (m_closed || m_outstanding > limit) return false;
  count(seq, bytes);
  return true;
}

void ClientSlot::acknowledge(uint32_t seq) {
  {
    std::scoped_lock lock{m_mutex};
    // Acknowledgement is cumulative: 7 releases chunks 5, 6 and 7. This relies on chunks being
    // counted in rising order.
    while (!m_ring.empty() && m_ring.front().first <= seq) {
      m_outstanding -= std::min(m_outstanding, m_ring.front().second);
      m_ring.pop_front();
    }
  }
  m_changed.notify_all();
}

uint64_t ClientSlot::outstanding() const {
  std::scoped_lock lock{m_mutex};
  return m_outstanding;
}

uint64_t ClientSlot::wakeups() const {
  std::scoped_lock lock{m_mutex};
  return m_wakeups;
}

Attachment new_attachment(const ClientEntry& client, const ClientWindow& window, uint64_t stream) {
  Attachment attachment;
  attachment.window = window.window;
  attachment.client_name = client.name;
  attachment.client_id = window.client;
  attachment.sink = client.sink;
  // Held by shared pointer, so copies of the attachment use the same slot and counters.
  attachment.slot = std::make_shared<ClientSlot>();
  attachment.next_seq = std::make_shared<std::atomic<uint32_t>>(0);
  attachment.replay_pending = std::make_shared<std::atomic<bool>>(false);
  attachment.machine = client.machine;
  attachment.stream = stream;
  return attachment;
}

void notify_watcher(const Attachment& attachment) {
  attachment.slot->close();
  attachment.sink->queue_event(wire::event::PtyStreamEnded{attachment.stream});
}

std::optional<Attachment> take_attached_slot(Terminal& terminal, TerminalState& state) {
  terminal.set_attached_client(0);
  // The stop marks end with the attachment they were made under. Closing the returned slot is left
  // to the caller.
  state.stopped.clear();
  return std::exchange(state.attached, std::nullopt);
}

void add_follower(TerminalState& state, Follower follower) {
  // One entry per window, so a window that follows again is not sent each event twice.
  std::erase_if(state.followers, [&](const Follower& f) { return f.window == follower.window; });
  state.followers.push_back(std::move(follower));
}

}  // namespace velto::host
