// ClientSink: the one way the host sends anything to one client (replies,
// events, terminal output, program statuses), for local clients and paired
// machines alike.
//
// Every message is encoded into frame bytes at once, on the thread that
// produces it, and queued on the client's channel; the client's writer
// (client_writer.h) takes the queue in order and writes it out. A frame that
// finds the channel idle is written by its producer as far as the socket takes
// it without waiting, so that a key's echo does not wait for the writer to
// wake. Producers never wait for a slow client: the queue is unbounded, but a client with more than
// 64 MiB of encoded, unwritten bytes is marked dead and served no more.
// Program statuses are coalesced per terminal, so a slow client gets the newest
// status of a terminal instead of every intermediate one.
//
// Thread-safe: any thread may call a sink's operations.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>

#include "host/base/guarded.h"
#include "host/base/io_error.h"
#include "host/wire/greetings.h"
#include "host/wire/program_status.h"
#include "host/wire/terminal_size.h"

namespace velto::host {

// Unwritten bytes a client may have queued; one byte more drops it.
inline constexpr uint64_t client_backlog_limit = 64ull * 1024 * 1024;

// One piece of terminal output for one stream of a client. A piece of a
// replay carries the terminal's size when it was written and whether it is the
// replay's last piece; it goes out as a kind-3 frame, live output as kind 2.
struct OutputPiece {
  struct Replayed {
    wire::TerminalSize size;
    bool last = false;
  };
  std::string bytes;
  uint64_t stream = 0;
  uint32_t seq = 0;
  std::optional<Replayed> replayed;
};

using OutgoingMessage = std::variant<wire::HostJson, OutputPiece>;

// What the channel carries: encoded frame bytes (counted in the backlog), or
// the id of a terminal whose newest status waits in the pending-status map.
struct StatusKey {
  std::string terminal_id;
};
using ClientQueueItem = std::variant<std::string, StatusKey>;

// What a frame sent in place may be written to at once: the writer's
// transport, as far as it takes bytes without waiting.
class DirectOutput {
 public:
  virtual ~DirectOutput() = default;
  // How many bytes it took without waiting; 0 when it has no room or failed
  // (the writer then meets the failure).
  virtual size_t write_now(std::string_view bytes) = 0;
};

// A client in the host's own process (the application whose host this is)
// that takes its output frames on the producer's thread, as they would have
// come out of its transport, instead of reading them from its socket: a key's
// echo then reaches the window one thread sooner.
class FrameReceiver {
 public:
  virtual ~FrameReceiver() = default;
  // How many bytes of its transport the client has read and handled.
  virtual uint64_t handled() const = 0;
  // Handles one whole output frame; false when the client takes no more this
  // way (the frame then goes through the transport).
  virtual bool take(std::string_view frame) = 0;
};

// An unbounded first-in-first-out channel with one sending and one receiving
// end. It is closed for the receiver once the sender has gone and the items
// are taken, and closed for the sender once the receiver has gone.
//
// While the receiver serves an output, a frame that finds nothing queued and
// nobody writing is written by the sender itself, as far as the output takes
// it without waiting: a key's echo then does not wait for the writer thread
// to wake. The rest goes first in the queue.
//
// A frame that may go directly, finding the channel idle, goes to the frame
// receiver instead when there is one and it has handled every byte the
// transport carried so far: nothing sent before can still be on its way, and
// while it takes the frame nobody writes to the transport.
class ClientChannel {
 public:
  // False when the receiver has gone; the item is then dropped.
  bool send(ClientQueueItem item);
  // As `send`; `written` is how many of the frame's bytes were written in
  // place or taken directly (0 when it was queued whole).
  bool send_frame(std::string frame, size_t& written, bool may_go_directly = false);

  // Frames that may go directly go to `receiver` from now on.
  void receive_directly(std::shared_ptr<FrameReceiver> receiver);
  // The writer counts what it wrote to the transport.
  void transported(uint64_t bytes) { m_transported.fetch_add(bytes, std::memory_order_acq_rel); }
  // Every byte written to the transport, in place or by the writer.
  uint64_t transported() const { return m_transported.load(std::memory_order_acquire); }

  // Receiver: senders may write to `output` while the channel is idle, until
  // `stop_serving`, which returns once no sender writes any more.
  void serve(DirectOutput* output);
  void stop_serving();

  // The next item; none when the sender has gone and nothing is left, or when
  // `stop` is requested.
  std::optional<ClientQueueItem> receive(std::stop_token stop);

  // Everything queued, at least one item, moved into `out` in order; false
  // when the sender has gone and nothing is left, when the receiving side was
  // closed, or when `stop` is requested. Senders queue until the next call:
  // the receiver writes what it took meanwhile.
  bool receive_all(std::stop_token stop, std::deque<ClientQueueItem>& out);

  // Later sends fail; the receiver gets what is queued, then none.
  void close_sending();
  // Drops whatever is still queued; later sends fail, and a receiver waiting
  // is woken with none.
  void close_receiving();

 private:
  enum class Writing { nobody, receiver, sender };

  std::mutex m_mutex;
  std::condition_variable_any m_ready;
  std::deque<ClientQueueItem> m_items;
  DirectOutput* m_output = nullptr;
  std::shared_ptr<FrameReceiver> m_receiver;
  std::atomic<uint64_t> m_transported{0};
  Writing m_writing = Writing::nobody;
  bool m_sender_gone = false;
  bool m_receiver_gone = false;
};

struct PendingStatus {
  wire::ProgramStatus status;
  bool replayed = false;
};

// What a client's sink shares with its writer.
struct ClientQueue {
  ClientChannel channel;
  std::atomic<uint64_t> backlog{0};
  base::Guarded<std::map<std::string, PendingStatus, std::less<>>> pending_statuses;
  // Goes from false to true once: nothing more is queued or written, and the
  // client's reader stops before its next request.
  std::atomic<bool> dead{false};

  // Set by the connection while it runs: ends its transport, so that a writer
  // stuck on a client that reads nothing and a reader waiting for a request
  // both wake.
  base::Guarded<std::function<void()>> end_connection;

  bool is_dead() const { return dead.load(std::memory_order_acquire); }
  // Also ends the connection: the writer wakes and ends, and the transport is
  // shut down, so that no thread waits on a client that is served no more.
  void mark_dead() {
    dead.store(true, std::memory_order_release);
    channel.close_receiving();
    end_connection.with([](const std::function<void()>& end) {
      if (end) end();
    });
  }
};

class ClientSink {
 public:
  // A sink with a fresh queue, which the client's writer is then given.
  static std::shared_ptr<ClientSink> make();

  explicit ClientSink(std::shared_ptr<ClientQueue> queue) : m_queue{std::move(queue)} {}
  ClientSink(const ClientSink&) = delete;
  ClientSink& operator=(const ClientSink&) = delete;
  // The sink is the channel's only sender: when the last holder lets go, the
  // writer drains the queue and ends.
  ~ClientSink();

  // Each returns whether the message was queued.
  bool queue_message(const OutgoingMessage& message);
  bool queue_event(wire::Event event);
  // Coalesced per terminal: a status still waiting for the writer is replaced.
  void send_program_status(wire::ProgramStatus status, bool replayed);
  bool queue_reply(uint64_t id, wire::ReplyResult result);
  bool queue_output(const OutputPiece& piece);
  // Live output straight from the producer's buffer: the bytes are copied
  // once, into the frame. With `may_go_directly` (a producer that holds no
  // lock the client's code might wait for) the frame may go to the client's
  // frame receiver.
  bool queue_live_output(uint64_t stream, uint32_t seq, std::string_view bytes, bool may_go_directly = false);

  bool is_dead() const { return m_queue->is_dead(); }
  const std::shared_ptr<ClientQueue>& queue() const { return m_queue; }

 private:
  // Queues an encoded frame, or marks the client dead when it is too far
  // behind or its writer has gone.
  bool queue_frame(std::string frame, bool may_go_directly = false);

  std::shared_ptr<ClientQueue> m_queue;
};

// Appends a message's frame to `out`: a HostJson as kind 1, output as kind 2
// or 3. A payload over 16 MiB is refused with "a frame of {} bytes".
base::IoStatus encode_outgoing(std::string& out, const OutgoingMessage& message);
base::IoStatus encode_json_frame(std::string& out, const wire::HostJson& message);

// Writes every byte to a socket (no SIGPIPE; interrupted sends repeated; a
// send of 0 bytes is an error).
base::IoStatus send_all(int fd, std::string_view bytes);

}  // namespace velto::host
