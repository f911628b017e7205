/*
 * Implements the client side of a host connection: reply slots, the outgoing queue, the direct
 * lane's ends and the greeting checks. A request puts a ReplySender into the pending table and its
 * frame into OutgoingQueue; the reader later delivers to that sender or drops it, and either wakes
 * the ReplySlot. A post may skip the socket through LaneSlot, but only while the queue is idle and
 * the host has caught up. In OutgoingQueue, m_writing names who may touch the transport, so writes
 * happen outside the mutex and still never overlap. The greeting functions work directly on the
 * streams, before the queue is in use.
 */
#include "src/host_links/host_connection.h"

#include <array>
#include <utility>

#include "host/local_host.h"

namespace velto::host_links {

namespace wire = host::wire;

namespace {
std::atomic<uint64_t> s_connection_serial{1};
}  // namespace

uint64_t next_connection_serial() {
  return s_connection_serial.fetch_add(1);
}

// ---------------------------------------------------------------------------
// Reply slots

namespace detail {

ReplySender& ReplySender::operator=(ReplySender&& other) noexcept {
  if (this != &other) {
    // The old cell's waiter must be woken first; merely overwriting the pointer would leave it
    // asleep. The self-check keeps a sender from dropping its own cell.
    drop();
    m_cell = std::move(other.m_cell);
  }
  return *this;
}

void ReplySender::deliver(wire::ReplyResult reply) {
  // Moved-from and used senders have no cell. The reset below relies on this: the destructor's
  // drop then does nothing after a delivery.
  if (!m_cell) return;
  {
    std::scoped_lock lock{m_cell->mutex};
    m_cell->reply = std::move(reply);
  }
  m_cell->arrived.notify_all();
  m_cell.reset();
}

void ReplySender::drop() {
  if (!m_cell) return;
  {
    std::scoped_lock lock{m_cell->mutex};
    m_cell->dropped = true;
  }
  m_cell->arrived.notify_all();
  m_cell.reset();
}

void OutgoingQueue::serve(host::base::ByteWriter* writer) {
  std::scoped_lock lock{m_mutex};
  if (!m_closed) m_writer = writer;
}

bool OutgoingQueue::push(const wire::ClientJson& message) {
  std::string frame;
  // Encoding happens before the lock, so a large message does not hold up other senders. A message
  // that cannot be framed is not counted.
  if (!wire::encode_client_frame(frame, message)) return false;
  std::unique_lock lock{m_mutex};
  if (m_closed) return false;
  // Counts accepted messages whether they are written here or queued, because post compares this
  // number with what the host has handled.
  ++m_queued;
  if (m_items.empty() && m_writing == Writing::nobody && m_writer) {
    m_writing = Writing::sender;
    // Copied because close() sets m_writer to null while the lock is open. The transport itself
    // outlives the write, since close() waits for the sender's turn to end.
    host::base::ByteWriter* writer = m_writer;
    lock.unlock();
    const size_t put = writer->write_now(frame);
    lock.lock();
    m_writing = Writing::nobody;
    // Bytes that the transport did not take go first: what was queued meanwhile came later.
    if (put < frame.size()) m_items.push_front(frame.substr(put));
    end_sender_turn();
    return true;
  }
  m_items.push_back(std::move(frame));
  m_ready.notify_all();
  return true;
}

void OutgoingQueue::end_sender_turn() {
  // Only the writer, for what is queued, and a close wait for a sender's turn to end: a frame that went out
  // whole, or a request that took the lane, wakes nobody (it woke the writer thread for nothing at every
  // key).
  if (!m_items.empty() || m_closed) m_ready.notify_all();
}

std::optional<std::string> OutgoingQueue::pop() {
  std::unique_lock lock{m_mutex};
  // The writer's last frame is written: senders may write themselves while it waits.
  if (m_writing == Writing::writer) m_writing = Writing::nobody;
  // Queued frames alone are not enough. While a sender writes, the front may be a later message,
  // and taking it would overtake the bytes that sender still has to put back.
  m_ready.wait(lock, [&] { return (!m_items.empty() || m_closed) && m_writing == Writing::nobody; });
  if (m_items.empty()) return std::nullopt;
  std::string frame = std::move(m_items.front());
  m_items.pop_front();
  // The turn lasts until the next pop, which is how the queue learns that this frame has been
  // written.
  m_writing = Writing::writer;
  return frame;
}

void OutgoingQueue::close() {
  std::unique_lock lock{m_mutex};
  m_closed = true;
  m_writer = nullptr;
  m_ready.notify_all();
  // Waits only for a sender, because the writer thread calls this itself and would otherwise wait
  // for its own turn. For the same reason a callback inside run_instead must not close the queue.
  m_ready.wait(lock, [&] { return m_writing != Writing::sender; });
}

bool OutgoingQueue::run_instead(const std::function<bool(uint64_t queued)>& instead) {
  std::unique_lock lock{m_mutex};
  if (m_closed || !m_items.empty() || m_writing != Writing::nobody) return false;
  m_writing = Writing::sender;
  // Messages pushed while `instead` runs only queue up, so this number stays exactly what was sent
  // before. A message that `instead` takes is not added to it.
  const uint64_t queued = m_queued;
  lock.unlock();
  const bool took = instead(queued);
  lock.lock();
  m_writing = Writing::nobody;
  end_sender_turn();
  return took;
}

std::shared_ptr<host::DirectLane> LaneSlot::get() {
  std::scoped_lock lock{m_mutex};
  // Each failed look uses up one of 64; after that the slot stays empty and posts keep to the
  // socket. The finder runs under the mutex and must not call back into this slot.
  if (!m_lane && m_looks_left > 0) {
    --m_looks_left;
    m_lane = m_find();
    if (m_lane && m_receiver) m_lane->receive_output(m_receiver);
  }
  return m_lane;
}

void LaneSlot::offer_output(std::shared_ptr<host::FrameReceiver> receiver) {
  std::scoped_lock lock{m_mutex};
  m_receiver = std::move(receiver);
  // Lane and receiver may turn up in either order; whichever comes second joins the two, here or
  // in get().
  if (m_lane) m_lane->receive_output(m_receiver);
}

bool DirectOutputReceiver::take(std::string_view frame) {
  if (frame.size() < host::wire::frame_header_size) return false;
  uint32_t length = 0;
  // The length is little-endian: bytes 2c 01 00 00 build up as 0, 0, 1, 300. The cast matters
  // because a signed char of 0x80 or more would extend its sign over the upper bits.
  for (int i = 3; i >= 0; --i) length = length << 8 | static_cast<uint8_t>(frame[static_cast<size_t>(i)]);
  const auto kind = static_cast<uint8_t>(frame[4]);
  const bool replay = kind == static_cast<uint8_t>(host::wire::FrameKind::replay);
  if (length != frame.size() - host::wire::frame_header_size ||
      (!replay && kind != static_cast<uint8_t>(host::wire::FrameKind::output)))
    return false;
  // What the reader would make of it; a frame it would refuse goes its way, so that the reader refuses it.
  auto output =
      host::wire::parse_output_frame(std::string{frame.substr(host::wire::frame_header_size)}, replay);
  if (!output) return false;
  // Held while the sink works, which is what makes close() wait for a frame being taken.
  std::scoped_lock lock{m_mutex};
  if (!m_open) return false;
  m_sink->forward_pty_output(*output);
  return true;
}

void DirectOutputReceiver::close() {
  std::scoped_lock lock{m_mutex};
  m_open = false;
}

void Closer::run() {
  std::function<void()> close;
  {
    std::scoped_lock lock{m_mutex};
    // Emptying m_close under the lock lets one caller win. A second caller returns at once,
    // possibly while the first is still shutting the transport down.
    close = std::exchange(m_close, nullptr);
  }
  if (close) close();
}

}  // namespace detail

std::optional<wire::ReplyResult> ReplySlot::wait() {
  std::unique_lock lock{m_cell->mutex};
  // The predicate covers a reply that came before the wait as well as wake-ups without cause. Wait
  // once per slot, since the reply is moved out.
  m_cell->arrived.wait(lock, [&] { return m_cell->reply.has_value() || m_cell->dropped; });
  return std::move(m_cell->reply);
}

std::optional<wire::ReplyResult> ReplySlot::wait_until(std::chrono::steady_clock::time_point deadline,
                                                       bool& timed_out) {
  std::unique_lock lock{m_cell->mutex};
  // An empty result with `timed_out` false means the sender was dropped. After a timeout the id
  // stays in the table until its reply comes, forget_reply removes it or the reader ends.
  timed_out = !m_cell->arrived.wait_until(lock, deadline,
                                          [&] { return m_cell->reply.has_value() || m_cell->dropped; });
  return std::move(m_cell->reply);
}

// ---------------------------------------------------------------------------
// The connection

HostConnection::~HostConnection() {
  m_parts.hung_up->store(true);
  m_parts.queue->close();
  m_parts.closer->run();
}

CommandResult<PendingReply> HostConnection::send_request(wire::Request request) {
  const uint64_t id = m_next_id.fetch_add(1);
  auto cell = std::make_shared<detail::ReplyCell>();
  bool accepted = m_parts.pending->with([&](detail::PendingState& state) {
    if (state.closed) return false;
    // Registered before the push, because the push may write at once and the reply may arrive
    // before it returns.
    state.table.insert_or_assign(id, detail::ReplySender{cell});
    return true;
  });
  if (!accepted) return connection_lost_error();
  if (!m_parts.queue->push(wire::ClientJson{wire::client_json::RequestMessage{id, std::move(request)}})) {
    forget_reply(id);
    return connection_lost_error();
  }
  return PendingReply{id, ReplySlot{std::move(cell)}};
}

CommandResult<wire::ReplyResult> HostConnection::await_reply(PendingReply& pending) {
  auto reply = pending.slot.wait();
  if (!reply) return connection_lost_error();
  return std::move(*reply);
}

CommandResult<wire::Response> reply_to_response(wire::ReplyResult reply) {
  if (reply.ok()) return std::get<0>(std::move(reply));
  return CommandError::from_host(std::get<1>(reply));
}

CommandResult<wire::Response> HostConnection::ask(wire::Request request) {
  auto pending = VELTO_TRY(send_request(std::move(request)));
  auto reply = VELTO_TRY(await_reply(pending));
  return reply_to_response(std::move(reply));
}

CommandStatus HostConnection::post(wire::Request request) {
  if (m_parts.lane && host::DirectLane::takes(request)) {
    if (auto lane = m_parts.lane->get()) {
      // Only once the host has handled everything sent before: the lane must not overtake it.
      const bool took = m_parts.queue->run_instead([&](uint64_t queued) {
        // With 5 messages queued and 4 handled, the lane is refused and the post goes out as the
        // sixth. The request is moved only after this check, so it is still whole for the push
        // below.
        if (lane->handled() != queued) return false;
        lane->post(std::move(request));
        return true;
      });
      if (took) return command_ok();
    }
  }
  if (!m_parts.queue->push(wire::ClientJson{wire::client_json::Post{std::move(request)}}))
    return connection_lost_error();
  return command_ok();
}

void HostConnection::close() {
  // Set before the shutdown, as the reader may end right away and reads the flag for its loss
  // callback. is_closed() turns true only when the reader gets there.
  m_parts.hung_up->store(true);
  m_parts.closer->run();
}

bool HostConnection::is_closed() const {
  return m_parts.pending->with([](const detail::PendingState& state) { return state.closed; });
}

void HostConnection::forget_reply(uint64_t id) {
  // The sender leaves the table under the lock but is dropped after it.
  std::optional<detail::ReplySender> taken;
  m_parts.pending->with([&](detail::PendingState& state) {
    auto found = state.table.find(id);
    if (found == state.table.end()) return;
    taken.emplace(std::move(found->second));
    state.table.erase(found);
  });
}

// ---------------------------------------------------------------------------
// Greeting

CommandStatus read_host_mark(host::base::ByteReader& reader) {
  std::array<char, host::host_mark.size()> mark{};
  auto got = host::base::read_exact(reader, mark);
  // A read error, an early end and a wrong mark give the same code. Exactly the mark's length is
  // read, so the hello's bytes stay in the stream.
  if (!got || !*got || mark != host::host_mark)
    return CommandError::make(AppCode::no_velto_there, std::string{no_velto_there_text});
  return command_ok();
}

CommandResult<wire::HostHello> read_and_check_host_hello(host::base::ByteReader& reader,
                                                         const std::optional<std::string>& machine_name) {
  auto hello = wire::read_host_hello(reader);
  if (!hello) return CommandError::make(AppCode::connect_failed, std::string{connect_failed_text});
  // The two version ranges must overlap. With ours at 3 and 3, a host whose oldest is 4 finds this
  // side too old, one at protocol 2 is too old itself, and one speaking 3 to 5 passes.
  if (hello->oldest > wire::protocol_version) return version_mismatch_error(false, machine_name);
  if (hello->protocol < wire::oldest_protocol_version) return version_mismatch_error(true, machine_name);
  return std::move(hello).value();
}

CommandStatus send_application_hello(host::base::ByteWriter& writer) {
  wire::ClientHello hello;
  hello.machine_name = host::machine_host_name();
  hello.velto = true;
  // Written directly and not through OutgoingQueue, so the hello is not part of the queue's
  // message count.
  if (!wire::send_client_json(writer, wire::ClientJson{wire::client_json::Hello{hello}}))
    return connection_lost_error();
  return command_ok();
}

}  // namespace velto::host_links
