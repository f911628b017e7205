#include "host/client_writer.h"

#include <sys/socket.h>

namespace velto::host {

base::IoStatus SocketClientOutput::write_all(std::string_view bytes) {
  return send_all(m_socket.get(), bytes);
}

void SocketClientOutput::close() {
  if (!m_socket) return;
  ::shutdown(m_socket.get(), SHUT_RDWR);
  m_socket.reset();
}

namespace {

// Writer thread.
void run_writer(std::stop_token stop, ClientQueue& queue, ClientOutput& output) {
  while (auto item = queue.channel.receive(stop)) {
    if (auto* key = std::get_if<StatusKey>(&*item)) {
      auto pending = queue.pending_statuses.with([&](auto& statuses) -> std::optional<PendingStatus> {
        auto found = statuses.find(key->terminal_id);
        if (found == statuses.end()) return std::nullopt;
        PendingStatus taken = std::move(found->second);
        statuses.erase(found);
        return taken;
      });
      if (!pending) continue;
      std::string frame;
      wire::Event event{wire::event::ProgramStatus{std::move(pending->status), pending->replayed}};
      if (!encode_json_frame(frame, wire::HostJson{wire::host_json::EventMessage{std::move(event)}}))
        continue;
      if (queue.is_dead()) break;
      if (!output.write_all(frame)) {
        queue.mark_dead();
        break;
      }
      continue;
    }
    const auto& bytes = std::get<std::string>(*item);
    if (queue.is_dead()) break;
    if (!output.write_all(bytes)) {
      queue.mark_dead();
      break;
    }
    queue.backlog.fetch_sub(bytes.size(), std::memory_order_acq_rel);
  }
  queue.channel.close_receiving();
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
