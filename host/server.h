// The host's server for its clients: the accept loop on the listener at
// 127.0.0.1, which serves only the user the host runs as (other users'
// connections are refused at accept), and per connection the token check, the
// greeting, registration in the client table, the request loop and the
// departure.
//
// Threads: one accept thread; per client a connection thread (it reads the
// requests and runs the light ones inline), a writer thread (client_writer.h)
// and at most 16 request threads at a time; the keeper (host_keeper.h). All of
// them belong to the `HostServer`, which stops and joins them when it goes.
//
// A client of a paired machine reaches the same greeting, registration and
// request loop through `serve_client` over its own transport.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host/base/io_error.h"
#include "host/base/socket.h"
#include "host/base/unique_fd.h"
#include "host/client_entry.h"
#include "host/client_writer.h"
#include "host/host_core.h"
#include "host/host_keeper.h"

namespace velto::host {

// The 12 bytes a host writes after a good token line, before anything else.
inline constexpr std::string_view host_preamble{"\x02VELTO-HOST\x03", 12};

// Connections that may wait for their token line at once. Each has a thread
// for up to 5 seconds; one more is closed on arrival, so that silent
// connections cannot pile up threads. Only this user's connections count:
// those of other users are refused at accept.
inline constexpr int max_connections_awaiting_token = 64;

// A listening socket on 127.0.0.1 at a port the system chose.
struct Listener {
  base::UniqueFd socket;
  uint16_t port = 0;
};

// Opens the listener: IPv4, close-on-exec, address reuse, 127.0.0.1:0,
// backlog 128.
base::IoResult<Listener> open_listener();

// True when the line equals the token. Lines of the token's length are
// compared in constant time.
bool token_line_matches(std::string_view line, std::string_view token);

// What a server may do to a connection from outside its thread: end it.
class ConnectionControl {
 public:
  // The socket to shut down when the connection is stopped; -1 for none.
  void watch_socket(int fd);
  void watch_writer(std::stop_source writer);
  // Shuts the watched socket down and stops the writer; the connection's
  // thread then departs the client and ends.
  void stop();

 private:
  mutable std::mutex m_mutex;
  int m_socket = -1;
  std::optional<std::stop_source> m_writer;
  bool m_stopping = false;
};

// Serves one client from the greeting on: the preamble and the host's hello,
// the client's hello with the version rule, registration, the request loop and
// the departure. `reader` gives the client's bytes; `output` takes everything
// sent to it (the greeting directly, the rest through the client's writer).
// `machine` names the paired machine the client speaks for; `link_lost`, asked
// once the client's requests have ended, tells whether its connection broke
// rather than was closed by either side (absent: never), which holds what a
// paired machine's client showed for the host's grace. `loopback_port`: where
// a client on this machine's loopback connects from.
void serve_client(const std::shared_ptr<HostCore>& core, uint64_t client_id,
                  std::optional<std::string> machine, base::ByteReader& reader,
                  std::unique_ptr<ClientOutput> output, ConnectionControl& control,
                  const std::function<bool()>& link_lost = {},
                  std::optional<uint16_t> loopback_port = std::nullopt);

// Enters a client in the client table. A client of a paired machine takes its
// machine out of the departed machines and is sent the offered profiles.
void register_client(HostCore& core, ClientEntry entry);

// Everything the host does when a registered client's request loop has ended.
// `link_lost`: its connection broke without a goodbye.
void client_departed(HostCore& core, uint64_t client_id, bool link_lost = false);

// The running server of one host.
class HostServer {
 public:
  // Starts the accept thread on the listener and the keeper.
  static base::IoResult<std::unique_ptr<HostServer>> start(Listener listener, std::shared_ptr<HostCore> core);

  HostServer(const HostServer&) = delete;
  HostServer& operator=(const HostServer&) = delete;
  // Stops accepting, ends every connection (each client departs), stops the
  // keeper, and joins every thread.
  ~HostServer();

  uint16_t port() const { return m_port; }
  const std::shared_ptr<HostCore>& core() const { return m_core; }

 private:
  struct Connection {
    std::shared_ptr<ConnectionControl> control;
    std::shared_ptr<std::atomic<bool>> finished;
    std::jthread thread;
  };

  HostServer(Listener listener, std::shared_ptr<HostCore> core, base::UniqueFd wake);
  void accept_loop();
  void start_connection(base::UniqueFd socket);
  // Waits for the wake-up or the time-out; true when woken to stop.
  bool wait_for_wake(int timeout_ms) const;

  std::shared_ptr<HostCore> m_core;
  base::UniqueFd m_listener;
  uint16_t m_port = 0;
  // The one user whose connections are served: the one this host runs as.
  uid_t m_owner = ::geteuid();
  base::UniqueFd m_wake;  // an eventfd, written once to stop the accept loop
  std::mutex m_connections_mutex;
  std::vector<Connection> m_connections;
  std::optional<HostKeeper> m_keeper;
  // Connections between their accept and the end of their token line.
  std::shared_ptr<std::atomic<int>> m_awaiting_token = std::make_shared<std::atomic<int>>(0);
  std::jthread m_accept_thread;
};

}  // namespace velto::host
