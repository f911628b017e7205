// The writer of one client: takes the client's queue in order and writes it to
// the client's transport, one thread per client.
//
// Owned by the client's connection thread. After the greeting only the writer
// thread touches the transport, but for producers that write a frame in place
// while the channel is idle (ClientChannel), never while the writer writes,
// and never once the writer has stopped serving.
#pragma once

#include <memory>
#include <span>
#include <string_view>
#include <thread>

#include "host/base/io_error.h"
#include "host/base/unique_fd.h"
#include "host/client_sink.h"

namespace velto::host {

// Where a writer's bytes go: a TCP socket here, a QUIC stream for a paired
// machine.
class ClientOutput : public DirectOutput {
 public:
  ~ClientOutput() override = default;
  // Transports that cannot write without waiting take nothing in place.
  size_t write_now(std::string_view) override { return 0; }
  // Writes every byte (and flushes, where the transport buffers).
  virtual base::IoStatus write_all(std::string_view bytes) = 0;
  // Writes the pieces one after the other, as one write where the transport
  // can gather them.
  virtual base::IoStatus write_all_gathered(std::span<const std::string_view> pieces);
  // Called once, when the writer ends.
  virtual void close() = 0;
};

// The write side of an accepted TCP connection.
class SocketClientOutput final : public ClientOutput {
 public:
  explicit SocketClientOutput(base::UniqueFd socket) : m_socket{std::move(socket)} {}
  base::IoStatus write_all(std::string_view bytes) override;
  base::IoStatus write_all_gathered(std::span<const std::string_view> pieces) override;
  size_t write_now(std::string_view bytes) override;
  // Shuts the connection down in both directions before closing, so that a
  // client the writer gave up on also loses its reader at once.
  void close() override;

 private:
  base::UniqueFd m_socket;
};

class ClientWriter {
 public:
  // Starts the writer thread.
  ClientWriter(std::shared_ptr<ClientQueue> queue, std::unique_ptr<ClientOutput> output);
  ClientWriter(const ClientWriter&) = delete;
  ClientWriter& operator=(const ClientWriter&) = delete;
  // Stops the writer (what is still queued is dropped) and joins it.
  ~ClientWriter();

  // Waits until the writer has ended by itself: the queue's sink has gone and
  // everything queued is written, or a write failed, or the client is dead.
  void join();
  // Asks the writer to end without waiting for the queue.
  void stop() { m_thread.request_stop(); }
  std::stop_source stop_source() { return m_thread.get_stop_source(); }

 private:
  std::jthread m_thread;
};

}  // namespace velto::host
