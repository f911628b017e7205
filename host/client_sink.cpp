/*
 * Turns messages for one client into frame bytes on the producer's thread and hands them, in
 * order, to the client's transport. The sink encodes, adds the frame to the shared backlog count
 * and passes it to the channel, which either lets the producer write it in place or queues it for
 * the writer thread. `m_writing` says whose turn it is to write, so that producer and writer never
 * interleave bytes. Program statuses wait in a map, and only their terminal's key is queued. A
 * failed encoding, a full backlog or a closed channel marks the queue dead.
 */
#include "host/client_sink.h"

#include <algorithm>
#include <iterator>

#include "host/base/log.h"
#include "host/base/socket.h"
#include "host/wire/frames.h"

namespace velto::host {

namespace {
base::log::Logger logger() {
  return base::log::target("host");
}
}  // namespace

// ---------------------------------------------------------------------------
// Channel

bool ClientChannel::send(ClientQueueItem item) {
  {
    std::scoped_lock lock{m_mutex};
    if (m_receiver_gone || m_sender_gone) return false;
    m_items.push_back(std::move(item));
  }
  // A receiver woken while a sender still writes goes back to waiting; that sender finds the item
  // when its turn ends and notifies again.
  m_ready.notify_one();
  return true;
}

bool ClientChannel::send_frame(std::string frame, size_t& written, bool may_go_directly) {
  written = 0;
  std::unique_lock lock{m_mutex};
  if (m_receiver_gone || m_sender_gone) return false;
  if (m_items.empty() && m_writing == Writing::nobody && m_output) {
    // Claiming the turn keeps the order while the lock is released for the write: other senders
    // now see a writer and queue, and the receiver waits.
    m_writing = Writing::sender;
    DirectOutput* output = m_output;
    std::shared_ptr<FrameReceiver> receiver = may_go_directly ? m_receiver : nullptr;
    lock.unlock();
    // The transport is idle and stays so until this frame is out; the receiver takes it only when it has
    // handled everything the transport carried, so that the frame overtakes nothing.
    if (receiver && receiver->handled() == transported() && receiver->take(frame)) {
      written = frame.size();
    } else {
      // If the output takes 600 of 1000 bytes, 600 are counted as transported and the other 400 go
      // to the front of the queue. A frame taken directly is not counted, since `handled()` is
      // compared with transport bytes alone.
      written = output->write_now(frame);
      transported(written);
    }
    lock.lock();
    m_writing = Writing::nobody;
    // What the output did not take goes first: what was queued meanwhile came later.
    if (written < frame.size()) m_items.push_front(frame.substr(written));
    // Only the writer, for what is queued or for the end, and a stop_serving wait for this turn to end: a
    // frame that went out whole wakes nobody.
    if (!m_items.empty() || !m_output || m_sender_gone || m_receiver_gone) m_ready.notify_all();
    return true;
  }
  m_items.push_back(std::move(frame));
  m_ready.notify_all();
  return true;
}

void ClientChannel::receive_directly(std::shared_ptr<FrameReceiver> receiver) {
  std::scoped_lock lock{m_mutex};
  m_receiver = std::move(receiver);
}

void ClientChannel::serve(DirectOutput* output) {
  // The channel does not own `output`: it must live until `stop_serving` has returned.
  std::scoped_lock lock{m_mutex};
  m_output = output;
}

void ClientChannel::stop_serving() {
  std::unique_lock lock{m_mutex};
  // Cleared before the wait, so that no sender can begin a new turn; one that is already writing
  // sees the null pointer afterwards and notifies.
  m_output = nullptr;
  m_ready.wait(lock, [&] { return m_writing != Writing::sender; });
}

std::optional<ClientQueueItem> ClientChannel::receive(std::stop_token stop) {
  std::unique_lock lock{m_mutex};
  // Calling again tells the channel that the previous item has been written.
  if (m_writing == Writing::receiver) m_writing = Writing::nobody;
  m_ready.wait(lock, stop, [&] {
    return (!m_items.empty() || m_sender_gone || m_receiver_gone) && m_writing != Writing::sender;
  });
  // A stop wins over queued items, whereas a sender that has gone leaves them to be taken first.
  if (stop.stop_requested() || m_receiver_gone || m_items.empty()) return std::nullopt;
  ClientQueueItem item = std::move(m_items.front());
  m_items.pop_front();
  if (m_output) m_writing = Writing::receiver;
  return item;
}

bool ClientChannel::receive_all(std::stop_token stop, std::deque<ClientQueueItem>& out) {
  std::unique_lock lock{m_mutex};
  // What the receiver took last time is written: senders may write themselves while it waits.
  if (m_writing == Writing::receiver) m_writing = Writing::nobody;
  m_ready.wait(lock, stop, [&] {
    return (!m_items.empty() || m_sender_gone || m_receiver_gone) && m_writing != Writing::sender;
  });
  if (stop.stop_requested() || m_receiver_gone || m_items.empty()) return false;
  // Claimed under the same lock that empties the queue. Otherwise a sender would find the channel
  // idle and write its frame ahead of the items just taken. Without an output no sender writes in
  // place, and no turn is needed.
  if (m_output) m_writing = Writing::receiver;
  if (out.empty()) {
    out.swap(m_items);
  } else {
    std::ranges::move(m_items, std::back_inserter(out));
    m_items.clear();
  }
  return true;
}

void ClientChannel::close_sending() {
  {
    std::scoped_lock lock{m_mutex};
    m_sender_gone = true;
  }
  m_ready.notify_all();
}

void ClientChannel::close_receiving() {
  // Declared outside the locked block, so that a long queue is freed without holding up senders.
  std::deque<ClientQueueItem> dropped;
  {
    std::scoped_lock lock{m_mutex};
    m_receiver_gone = true;
    dropped.swap(m_items);
  }
  m_ready.notify_all();
}

// ---------------------------------------------------------------------------
// Sink

std::shared_ptr<ClientSink> ClientSink::make() {
  return std::make_shared<ClientSink>(std::make_shared<ClientQueue>());
}

ClientSink::~ClientSink() {
  m_queue->channel.close_sending();
}

bool ClientSink::queue_message(const OutgoingMessage& message) {
  ClientQueue& queue = *m_queue;
  // Only spares the encoding: a dead queue's channel is closed, so the send would fail anyway.
  if (queue.is_dead()) return false;
  std::string frame;
  if (auto encoded = encode_outgoing(frame, message); !encoded) {
    logger()->warn("a message to a client could not be written: {}", encoded.error().text());
    queue.mark_dead();
    return false;
  }
  return queue_frame(std::move(frame));
}

bool ClientSink::queue_live_output(uint64_t stream, uint32_t seq, std::string_view bytes,
                                   bool may_go_directly) {
  ClientQueue& queue = *m_queue;
  if (queue.is_dead()) return false;
  std::string frame;
  if (auto encoded = wire::append_output_frame(frame, stream, seq, std::nullopt, false, bytes); !encoded) {
    logger()->warn("a message to a client could not be written: {}", encoded.error().text());
    queue.mark_dead();
    return false;
  }
  return queue_frame(std::move(frame), may_go_directly);
}

bool ClientSink::queue_frame(std::string frame, bool may_go_directly) {
  ClientQueue& queue = *m_queue;
  // Counted before the test, so that producers racing each other cannot both
  // slip under the bound.
  uint64_t backlog = queue.backlog.fetch_add(frame.size(), std::memory_order_acq_rel) + frame.size();
  // With 100 bytes left under the limit, a frame of 100 bytes still passes and one of 101 ends the
  // client.
  if (backlog > client_backlog_limit) {
    logger()->warn("a client is too far behind: it is served no more");
    queue.mark_dead();
    return false;
  }
  const size_t size = frame.size();
  size_t written = 0;
  if (!queue.channel.send_frame(std::move(frame), written, may_go_directly)) {
    queue.mark_dead();
    return false;
  }
  // What was written in place leaves the backlog here, and the writer subtracts the rest once it
  // is out: of 1000 bytes with 600 written, 400 stay counted.
  if (written > 0) queue.backlog.fetch_sub(std::min(written, size), std::memory_order_acq_rel);
  return true;
}

bool ClientSink::queue_event(wire::Event event) {
  return queue_message(OutgoingMessage{wire::HostJson{wire::host_json::EventMessage{std::move(event)}}});
}

bool ClientSink::queue_reply(uint64_t id, wire::ReplyResult result) {
  return queue_message(OutgoingMessage{wire::HostJson{wire::host_json::Reply{id, std::move(result)}}});
}

bool ClientSink::queue_output(const OutputPiece& piece) {
  return queue_message(OutgoingMessage{piece});
}

void ClientSink::send_program_status(wire::ProgramStatus status, bool replayed) {
  ClientQueue& queue = *m_queue;
  if (queue.is_dead()) return;
  // Copied first, because `status` is moved into the map while the id is still needed for the key.
  std::string terminal_id = status.terminal_id;
  bool newly_waiting = queue.pending_statuses.with([&](auto& pending) {
    auto found = pending.find(terminal_id);
    if (found != pending.end()) {
      // A coalesced status counts as replayed only if every status folded
      // into it was.
      found->second = PendingStatus{std::move(status), replayed && found->second.replayed};
      return false;
    }
    pending.emplace(terminal_id, PendingStatus{std::move(status), replayed});
    return true;
  });
  // The status must be in the map before its key is queued, or the writer could find nothing under
  // the key and skip it. One key stands for all statuses folded together until the writer removes
  // the entry; the next status then queues a new key. Neither key nor status counts in the
  // backlog.
  if (newly_waiting && !queue.channel.send(StatusKey{std::move(terminal_id)})) queue.mark_dead();
}

// ---------------------------------------------------------------------------
// Encoding

base::IoStatus encode_json_frame(std::string& out, const wire::HostJson& message) {
  std::string json;
  wire::encode_into(json, message);
  return wire::append_json_frame(out, json);
}

base::IoStatus encode_outgoing(std::string& out, const OutgoingMessage& message) {
  if (const auto* json = std::get_if<wire::HostJson>(&message)) return encode_json_frame(out, *json);
  const auto& piece = std::get<OutputPiece>(message);
  if (piece.replayed)
    return wire::append_output_frame(out, piece.stream, piece.seq, piece.replayed->size, piece.replayed->last,
                                     piece.bytes);
  // The same arguments as in `queue_live_output`, so live output is framed alike on both paths.
  return wire::append_output_frame(out, piece.stream, piece.seq, std::nullopt, false, piece.bytes);
}

base::IoStatus send_all(int fd, std::string_view bytes) {
  base::SocketStream stream{fd};
  return base::write_all(stream, bytes);
}

}  // namespace velto::host
