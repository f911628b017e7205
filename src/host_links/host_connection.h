// HostConnection: the application's client side of one terminal host, over
// TCP to this machine's host or over a paired machine's QUIC stream. It sends
// requests that wait for a reply and posts that expect none, matches replies
// to requests by id, and leaves everything else the host sends to its event
// sink. A reader and a writer thread serve it (connection_threads.h).
//
// Thread-safe: any number of command threads may use one connection at once.
// Requests wait without a time limit; they never hang on a dead connection,
// because the reader's end wakes every waiter with "connectionLost".
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "host/base/guarded.h"
#include "host/base/socket.h"
#include "host/direct_lane.h"
#include "host/wire/events.h"
#include "host/wire/frames.h"
#include "host/wire/greetings.h"
#include "src/host_links/command_error.h"

namespace velto::host_links {

class HostConnection;

// Where a connection's events and terminal output go, on its reader thread.
class HostEventSink {
 public:
  virtual ~HostEventSink() = default;
  // `connection` is the connection the event came on; null once it is gone.
  virtual void on_host_event(host::wire::Event event, const std::shared_ptr<HostConnection>& connection) = 0;
  virtual void forward_pty_output(const host::wire::OutputFrame& output) = 0;
};

// Run once by the reader at its end: the connection's serial, and whether the
// connection was lost (false when the application hung up itself).
using LossCallback = std::function<void(uint64_t serial, bool lost)>;

// The next connection serial of this process; the first is 1.
uint64_t next_connection_serial();

namespace detail {

// The shared state of one single-use reply slot.
struct ReplyCell {
  std::mutex mutex;
  std::condition_variable arrived;
  std::optional<host::wire::ReplyResult> reply;
  bool dropped = false;  // the sending end went without a reply
};

// The sending end of a reply slot. Dropping it unused wakes the waiter empty.
class ReplySender {
 public:
  explicit ReplySender(std::shared_ptr<ReplyCell> cell) : m_cell{std::move(cell)} {}
  ReplySender(ReplySender&&) noexcept = default;
  ReplySender& operator=(ReplySender&& other) noexcept;
  ReplySender(const ReplySender&) = delete;
  ReplySender& operator=(const ReplySender&) = delete;
  ~ReplySender() { drop(); }

  void deliver(host::wire::ReplyResult reply);

 private:
  void drop();
  std::shared_ptr<ReplyCell> m_cell;
};

// The request ids that wait, and whether the reader has ended.
struct PendingState {
  std::map<uint64_t, ReplySender> table;
  bool closed = false;
};
using PendingTable = host::base::Guarded<PendingState>;

// The unbounded queue of encoded messages for the writer. A message that
// finds nothing queued and nobody writing is written at once by the thread
// that brings it, as far as the transport takes it without waiting (a key
// press then does not wait for the writer thread to wake); the rest waits for
// the writer, ahead of later messages. Once closed it takes nothing more, and
// the writer stops when it has drained it.
class OutgoingQueue {
 public:
  // The writer's transport, which senders may write to until `close`.
  void serve(host::base::ByteWriter* writer);
  // False when the queue is closed or the message cannot be framed.
  bool push(const host::wire::ClientJson& message);
  // The next frame, waiting for a sender that writes now; none once the queue
  // is closed and empty. Senders queue until the writer asks again.
  std::optional<std::string> pop();
  // Returns once no sender writes to the transport any more.
  void close();
  // Runs `instead` in place of queueing a message, when nothing is queued or
  // being written: no sender and no writer write meanwhile. It is given the
  // count of messages queued so far and tells whether it took the message.
  bool run_instead(const std::function<bool(uint64_t queued)>& instead);

 private:
  // Under the lock, once a sender's own write is done.
  void end_sender_turn();

  enum class Writing { nobody, writer, sender };
  std::mutex m_mutex;
  std::condition_variable m_ready;
  std::deque<std::string> m_items;
  host::base::ByteWriter* m_writer = nullptr;
  Writing m_writing = Writing::nobody;
  bool m_closed = false;
  uint64_t m_queued = 0;  // every message taken, written at once or queued
};

// The direct lane of a connection to the host of this process, looked for
// until that host has registered the connection (it does so once it has read
// the connection's hello, on its own thread), a bounded number of times.
class LaneSlot {
 public:
  using Finder = std::function<std::shared_ptr<host::DirectLane>()>;
  explicit LaneSlot(Finder find) : m_find{std::move(find)} {}
  std::shared_ptr<host::DirectLane> get();
  // The receiver the lane brings output to, once the lane is found.
  void offer_output(std::shared_ptr<host::FrameReceiver> receiver);

 private:
  std::mutex m_mutex;
  Finder m_find;
  std::shared_ptr<host::DirectLane> m_lane;
  std::shared_ptr<host::FrameReceiver> m_receiver;
  int m_looks_left = 64;
};

// The connection's end of the direct lane's output: takes the host's output
// frames on the host's own thread, as the reader would have taken them from
// the socket, and only while the reader has handled every byte the socket
// carried (the host compares the counts), so the two never run at once and
// nothing is overtaken.
class DirectOutputReceiver final : public host::FrameReceiver {
 public:
  explicit DirectOutputReceiver(std::shared_ptr<HostEventSink> sink) : m_sink{std::move(sink)} {}
  uint64_t handled() const override { return m_handled.load(std::memory_order_acquire); }
  bool take(std::string_view frame) override;
  // The reader: every byte of the socket up to `bytes` is handled.
  void handled_up_to(uint64_t bytes) { m_handled.store(bytes, std::memory_order_release); }
  // The reader has ended: nothing more is taken, and a frame being taken is through when this returns.
  void close();

 private:
  std::shared_ptr<HostEventSink> m_sink;
  std::atomic<uint64_t> m_handled{0};
  std::mutex m_mutex;
  bool m_open = true;
};

// Shuts the transport down (in both directions) the first time it is run.
class Closer {
 public:
  explicit Closer(std::function<void()> close) : m_close{std::move(close)} {}
  void run();

 private:
  std::mutex m_mutex;
  std::function<void()> m_close;
};

}  // namespace detail

// The receiving end of a reply slot.
class ReplySlot {
 public:
  explicit ReplySlot(std::shared_ptr<detail::ReplyCell> cell) : m_cell{std::move(cell)} {}
  // Waits for the reply; none when the sending end was dropped.
  std::optional<host::wire::ReplyResult> wait();
  // As `wait`, but gives up at `deadline`; `timed_out` tells the two apart.
  std::optional<host::wire::ReplyResult> wait_until(std::chrono::steady_clock::time_point deadline,
                                                    bool& timed_out);

 private:
  std::shared_ptr<detail::ReplyCell> m_cell;
};

struct PendingReply {
  uint64_t id = 0;
  ReplySlot slot;
};

class HostConnection {
 public:
  // The parts a connection shares with its threads (start_host_connection).
  struct Parts {
    uint64_t serial = 0;
    std::shared_ptr<detail::OutgoingQueue> queue;
    std::shared_ptr<detail::PendingTable> pending;
    std::shared_ptr<std::atomic<bool>> hung_up;
    std::shared_ptr<detail::Closer> closer;
    // For a connection to the host in this process: its terminal input skips
    // the socket (host/direct_lane.h).
    std::shared_ptr<detail::LaneSlot> lane;
  };

  explicit HostConnection(Parts parts) : m_parts{std::move(parts)} {}
  // The last holder gone: nothing can be sent any more, so the writer is let
  // go and the transport shut, which ends the reader too.
  ~HostConnection();
  HostConnection(const HostConnection&) = delete;
  HostConnection& operator=(const HostConnection&) = delete;

  uint64_t serial() const noexcept { return m_parts.serial; }

  // Queues the request under the next id (the first is 1) and gives the slot
  // its reply will arrive in.
  CommandResult<PendingReply> send_request(host::wire::Request request);
  // Waits for the reply without a time limit.
  static CommandResult<host::wire::ReplyResult> await_reply(PendingReply& pending);
  // send_request, then await_reply; a host's error becomes its CommandError.
  CommandResult<host::wire::Response> ask(host::wire::Request request);
  // Queues a request that gets no reply.
  CommandStatus post(host::wire::Request request);
  // Ends the connection from this side; its terminals end as hung up.
  void close();

  // Whether the reader has ended.
  bool is_closed() const;
  // Gives up on a request: a reply that comes later finds no slot.
  void forget_reply(uint64_t id);

 private:
  Parts m_parts;
  std::atomic<uint64_t> m_next_id{1};
};

using HostConnectionPtr = std::shared_ptr<HostConnection>;

// The reply of a request, with a HostError turned into its CommandError.
CommandResult<host::wire::Response> reply_to_response(host::wire::ReplyResult reply);

// ---------------------------------------------------------------------------
// Greeting, on the dialling thread before the connection's threads run.

// Reads the host's 12-byte mark: "noVeltoThere" when anything else comes.
CommandStatus read_host_mark(host::base::ByteReader& reader);

// Reads frames up to the host's hello and checks its versions. A host that
// does not greet gives "connectFailed"; one whose versions do not meet ours
// the version error with `machine_name`.
CommandResult<host::wire::HostHello> read_and_check_host_hello(
    host::base::ByteReader& reader, const std::optional<std::string>& machine_name);

// Sends the application's hello: protocol 3, oldest 3, this machine's name.
CommandStatus send_application_hello(host::base::ByteWriter& writer);

}  // namespace velto::host_links
