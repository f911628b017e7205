// The two threads that serve every host connection. The writer turns queued
// messages into frames; the reader takes the host's frames, delivers replies
// to their waiters, hands events and terminal output to the event sink, and
// at the stream's end marks the connection closed, wakes every waiter and
// runs the loss callback.
//
// The threads belong to a `ConnectionThreads`, which joins them: finished
// ones whenever a new connection starts, the rest when it goes (after shutting
// their transports). The byte streams are abstract so that a paired machine's
// QUIC stream serves as well as a TCP socket.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "host/base/socket.h"
#include "host/base/unique_fd.h"
#include "src/host_links/host_connection.h"

namespace velto::host_links {

// The transport of one connection: a reader for the reader thread, a writer
// for the writer thread, and the closer that shuts both down.
struct ConnectionIo {
  std::unique_ptr<host::base::ByteReader> reader;
  std::unique_ptr<host::base::ByteWriter> writer;
  std::function<void()> close;
};

// Puts a 64 KiB buffer in front of a reader.
std::unique_ptr<host::base::ByteReader> buffered_reader(std::unique_ptr<host::base::ByteReader> inner);

// A reader or writer that owns its socket (one duplicate per thread).
class OwnedSocketStream final : public host::base::ByteReader, public host::base::ByteWriter {
 public:
  explicit OwnedSocketStream(host::base::UniqueFd fd) : m_fd{std::move(fd)} {}
  host::base::IoResult<size_t> read_some(std::span<char> buffer) override;
  host::base::IoResult<size_t> write_some(std::span<const char> bytes) override;
  size_t write_now(std::span<const char> bytes) override;

 private:
  host::base::UniqueFd m_fd;
};

// Two duplicates of a connected socket for the threads, and a closer that
// shuts the socket down both ways and closes the original.
host::base::IoResult<ConnectionIo> socket_connection_io(host::base::UniqueFd socket);

// Owner of the threads of every connection it started.
class ConnectionThreads {
 public:
  ConnectionThreads() = default;
  // Shuts every connection still served down and joins its threads.
  ~ConnectionThreads();
  ConnectionThreads(const ConnectionThreads&) = delete;
  ConnectionThreads& operator=(const ConnectionThreads&) = delete;

  // Builds the connection over a greeted transport and starts its writer and
  // reader. The transport's reader must be the one the greeting was read
  // through, so that bytes it buffered are not lost.
  // `lane`: the direct lane of a connection to this process's own host.
  HostConnectionPtr start(ConnectionIo io, std::shared_ptr<HostEventSink> sink, LossCallback on_closed,
                          uint64_t serial, std::shared_ptr<detail::LaneSlot> lane = nullptr);

  // How many connections still have a running thread.
  size_t running() const;

 private:
  struct Served {
    std::function<void()> stop;
    std::shared_ptr<std::atomic<int>> finished;  // threads that have ended, of two
    std::thread writer;
    std::thread reader;
  };

  void reap_finished();

  mutable std::mutex m_mutex;
  std::vector<Served> m_served;
};

}  // namespace velto::host_links
