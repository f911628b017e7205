#include "host/client_writer.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <deque>
#include <vector>

#include "host/base/socket.h"

namespace velto::host {

namespace {

// Frames a writer gathers into one write, at most: a socket takes a few
// hundred KiB at once, and the kernel's bound on pieces per call is 1024.
constexpr size_t k_gather_bytes = 512 * 1024;
constexpr size_t k_gather_pieces = 256;

}  // namespace

base::IoStatus ClientOutput::write_all_gathered(std::span<const std::string_view> pieces) {
  for (std::string_view piece : pieces) VELTO_TRY_VOID(write_all(piece));
  return base::io_ok();
}

base::IoStatus SocketClientOutput::write_all(std::string_view bytes) {
  return send_all(m_socket.get(), bytes);
}

base::IoStatus SocketClientOutput::write_all_gathered(std::span<const std::string_view> pieces) {
  std::vector<iovec> vector;
  vector.reserve(pieces.size());
  for (std::string_view piece : pieces)
    if (!piece.empty()) vector.push_back(iovec{const_cast<char*>(piece.data()), piece.size()});
  std::span<iovec> left{vector};
  while (!left.empty()) {
    msghdr message{};
    message.msg_iov = left.data();
    message.msg_iovlen = left.size();
    const ssize_t sent = ::sendmsg(m_socket.get(), &message, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK)
        return base::IoError{base::IoErrorKind::timed_out, errno, "send timed out"};
      return base::IoError::from_errno(errno);
    }
    if (sent == 0) return base::IoError::write_zero();
    // Drops the pieces sent whole and moves into the one sent in part.
    auto done = static_cast<size_t>(sent);
    while (!left.empty() && done >= left.front().iov_len) {
      done -= left.front().iov_len;
      left = left.subspan(1);
    }
    if (done > 0) {
      left.front().iov_base = static_cast<char*>(left.front().iov_base) + done;
      left.front().iov_len -= done;
    }
  }
  return base::io_ok();
}

size_t SocketClientOutput::write_now(std::string_view bytes) {
  return base::SocketStream{m_socket.get()}.write_now(bytes);
}

void SocketClientOutput::close() {
  if (!m_socket) return;
  ::shutdown(m_socket.get(), SHUT_RDWR);
  m_socket.reset();
}

namespace {

// Writer thread. Takes everything queued at once and writes runs of frames
// with one call: in a flood the shell's output then costs one system call per
// few hundred KiB, not one per frame.
bool write_status(ClientQueue& queue, ClientOutput& output, const StatusKey& key) {
  auto pending = queue.pending_statuses.with([&](auto& statuses) -> std::optional<PendingStatus> {
    auto found = statuses.find(key.terminal_id);
    if (found == statuses.end()) return std::nullopt;
    PendingStatus taken = std::move(found->second);
    statuses.erase(found);
    return taken;
  });
  if (!pending) return true;
  std::string frame;
  wire::Event event{wire::event::ProgramStatus{std::move(pending->status), pending->replayed}};
  if (!encode_json_frame(frame, wire::HostJson{wire::host_json::EventMessage{std::move(event)}})) return true;
  if (queue.is_dead()) return false;
  if (!output.write_all(frame)) return false;
  queue.channel.transported(frame.size());
  return true;
}

void run_writer(std::stop_token stop, ClientQueue& queue, ClientOutput& output) {
  std::deque<ClientQueueItem> items;
  std::vector<std::string_view> run;
  size_t run_bytes = 0;
  // Writes the gathered run; false when the client is gone.
  auto write_run = [&] {
    if (run.empty()) return true;
    const bool written = !queue.is_dead() && output.write_all_gathered(run);
    if (written) {
      queue.channel.transported(run_bytes);
      queue.backlog.fetch_sub(run_bytes, std::memory_order_acq_rel);
    }
    run.clear();
    run_bytes = 0;
    return written;
  };
  bool alive = true;
  queue.channel.serve(&output);
  while (alive && queue.channel.receive_all(stop, items)) {
    for (const auto& item : items) {
      if (const auto* key = std::get_if<StatusKey>(&item)) {
        alive = write_run() && write_status(queue, output, *key);
      } else {
        const auto& bytes = std::get<std::string>(item);
        run.push_back(bytes);
        run_bytes += bytes.size();
        if (run_bytes >= k_gather_bytes || run.size() >= k_gather_pieces) alive = write_run();
      }
      if (!alive) break;
    }
    if (alive) alive = write_run();
    run.clear();
    run_bytes = 0;
    items.clear();
  }
  if (!alive) queue.mark_dead();
  queue.channel.close_receiving();
  // No sender may still be writing when the transport closes.
  queue.channel.stop_serving();
  output.close();
}

}  // namespace

ClientWriter::ClientWriter(std::shared_ptr<ClientQueue> queue, std::unique_ptr<ClientOutput> output)
    : m_thread{[queue = std::move(queue), output = std::move(output)](std::stop_token stop) {
        run_writer(stop, *queue, *output);
      }} {}

ClientWriter::~ClientWriter() {
  m_thread.request_stop();
  join();
}

void ClientWriter::join() {
  if (m_thread.joinable()) m_thread.join();
}

}  // namespace velto::host
