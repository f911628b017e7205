// How one terminal is shared between client windows: the output stream of a
// window that shows it or reads along (`Attachment`, with its window of
// unacknowledged output, `ClientSlot`), and the windows that follow its state.
//
// The records live in a terminal's state and are used under the terminal's
// lock; a `ClientSlot` has a small lock of its own, so the output pump can wait
// on it without holding the terminal.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "host/client_entry.h"
#include "host/client_sink.h"

namespace velto::host {

class Terminal;
struct TerminalState;

// The window of unacknowledged output of one stream. The stream of the window
// that shows a terminal paces the terminal's output pump: above the limit the
// pump waits until the client has acknowledged down to below the resume level
// (the gap keeps the pump from waking for every acknowledgement). The resume
// level leaves the window enough to parse while the pump's next output is on
// its way to it: a window that runs dry between two acknowledgements waits
// for the host. A stream that only reads along is never waited for: beyond
// the limit it ends.
//
// Any thread; the pump waits on it without holding the terminal's lock.
class ClientSlot {
 public:
  static constexpr uint64_t limit = 2 * 1024 * 1024;
  static constexpr uint64_t resume_level = 1536 * 1024;

  // Marks the stream ended and wakes every thread waiting on it.
  void close();
  bool is_closed() const;

  // Counts a piece about to be queued for the showing window. While more than
  // the limit is outstanding it waits, until less than the resume level is or
  // the stream ends. False when the stream has ended: the piece is not sent.
  bool admit_waiting(uint32_t seq, uint64_t bytes);
  // Counts a piece for a window that reads along, without waiting. False when
  // the stream has ended or more than the limit is outstanding.
  bool admit(uint32_t seq, uint64_t bytes);
  // The client has shown everything up to and including `seq`: those pieces
  // leave the window. Wakes a waiting pump in any case.
  void acknowledge(uint32_t seq);

  uint64_t outstanding() const;
  // How often a waiting pump has looked at the window again; lets a test see
  // that an acknowledgement was weighed and found not enough.
  uint64_t wakeups() const;

 private:
  void count(uint32_t seq, uint64_t bytes);

  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<std::pair<uint32_t, uint64_t>> m_ring;  // (seq, bytes) of each piece sent and not acknowledged
  uint64_t m_outstanding = 0;
  uint64_t m_wakeups = 0;
  bool m_closed = false;
};

// One output stream of a terminal to one client window.
struct Attachment {
  std::string window;
  std::optional<std::string> client_name;
  uint64_t client_id = 0;
  std::shared_ptr<ClientSink> sink;
  std::shared_ptr<ClientSlot> slot;
  std::shared_ptr<std::atomic<uint32_t>> next_seq;    // the sequence number of the next piece
  std::shared_ptr<std::atomic<bool>> replay_pending;  // a replay was sent and not yet reported drawn
  std::optional<std::string> machine;
  uint64_t stream = 0;  // chosen by the client
  // Its client's connection broke without a goodbye; the stream is closed and
  // the slot waits for a client of the same machine (lost_links.h).
  bool awaiting_return = false;

  ClientWindow client_window() const { return ClientWindow{window, client_id}; }
  wire::OtherVelto other_velto() const { return wire::OtherVelto{client_name, machine}; }
};

// A window that receives the terminal's `SessionView` on every change.
struct Follower {
  ClientWindow window;
  std::shared_ptr<ClientSink> sink;
};

// A window that reads along, as the showing window is told of it.
struct ReaderEntry {
  ClientWindow window;
  std::optional<std::string> name;
  std::optional<std::string> machine;
};

Attachment new_attachment(const ClientEntry& client, const ClientWindow& window, uint64_t stream);

// Closes the attachment's slot and tells its client `ptyStreamEnded`.
void notify_watcher(const Attachment& attachment);

// Empties the attached slot: nobody shows the terminal, and the stop of
// reading along ends with the shower. Under the terminal's lock.
std::optional<Attachment> take_attached_slot(Terminal& terminal, TerminalState& state);

// Makes the window a follower, replacing an earlier entry of the same window.
void add_follower(TerminalState& state, Follower follower);

}  // namespace velto::host
