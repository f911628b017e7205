#include "host/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sodium.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <system_error>

#include "host/base/log.h"
#include "host/base/socket_owner.h"
#include "host/departures.h"
#include "host/relay.h"
#include "host/request_bounds.h"
#include "host/request_dispatcher.h"
#include "host/session_list_room.h"
#include "host/sharing.h"
#include "host/wire/events.h"
#include "host/wire/greetings.h"

namespace velto::host {

namespace {

using namespace std::chrono_literals;

base::log::Logger logger() {
  return base::log::target("host");
}

constexpr auto token_wait = 5s;
// The token is 32 bytes; a line that reaches 33 without its line feed is refused there.
constexpr size_t token_line_cap = 33;
constexpr int max_request_threads = 16;
// Pacing of accept failures (out of descriptors, out of memory): the loop
// waits before it tries again instead of spinning on the pending connection.
constexpr int accept_backoff_first_ms = 10;
constexpr int accept_backoff_last_ms = 1000;

void shut_down(int fd) {
  ::shutdown(fd, SHUT_RDWR);
}

// ---------------------------------------------------------------------------
// Accept thread: refusing other users

// How often a kind of refusal may be logged: another user can connect as
// fast as the kernel lets them, and every refusal is not worth a line.
constexpr auto refusal_log_interval = 10s;

// Drops the connection with a reset: the peer learns at once, and this side
// keeps no closing socket for it.
void refuse(base::UniqueFd socket) {
  linger abort{1, 0};
  ::setsockopt(socket.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
}

// One line per kind of refusal and interval, counting those not logged.
// Accept thread only.
class RefusalLog {
 public:
  void other_user(uid_t uid) {
    note(m_other_user, [&](std::string_view more) {
      logger()->warn("refused a connection of user {}: this host serves only user {}{}", uid, ::geteuid(),
                     more);
    });
  }
  void unknown_user(const base::IoError& error) {
    note(m_unknown_user, [&](std::string_view more) {
      logger()->warn("refused a connection whose user could not be told: {}{}", error.text(), more);
    });
  }

 private:
  struct Kind {
    std::optional<std::chrono::steady_clock::time_point> last;
    uint64_t unlogged = 0;
  };
  template <class Write>
  static void note(Kind& kind, Write write) {
    const auto now = std::chrono::steady_clock::now();
    if (kind.last && now - *kind.last < refusal_log_interval) {
      ++kind.unlogged;
      return;
    }
    write(kind.unlogged == 0 ? std::string{} : fmt::format(" ({} more since the last line)", kind.unlogged));
    kind.last = now;
    kind.unlogged = 0;
  }
  Kind m_other_user;
  Kind m_unknown_user;
};

// ---------------------------------------------------------------------------
// Connection thread: token line

// Reads the token line within one 5-second limit for the whole line, one byte
// at a time, so nothing after the line feed is taken from the socket. None on
// silence, end of stream, a read error or 33 bytes without a line feed.
std::optional<std::string> read_token_line(int fd) {
  auto deadline = std::chrono::steady_clock::now() + token_wait;
  std::string line;
  while (line.size() < token_line_cap) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) return std::nullopt;
    pollfd ready{fd, POLLIN, 0};
    int polled = ::poll(&ready, 1, static_cast<int>(left.count()) + 1);
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) continue;  // the time left is checked again above
    char byte = 0;
    ssize_t n = ::recv(fd, &byte, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    if (byte == '\n') return line;
    line.push_back(byte);
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Connection thread: requests

// The request threads of one client, at most 16 at a time.
class RequestThreads {
 public:
  RequestThreads() = default;
  RequestThreads(const RequestThreads&) = delete;
  RequestThreads& operator=(const RequestThreads&) = delete;
  ~RequestThreads() { join_all(); }

  // Runs `job` on a thread of its own while fewer than 16 run; false (and
  // nothing started) when the client already has 16 in flight.
  bool try_start(std::function<void()> job) {
    if (m_in_flight->fetch_add(1, std::memory_order_acq_rel) >= max_request_threads) {
      m_in_flight->fetch_sub(1, std::memory_order_acq_rel);
      return false;
    }
    prune();
    auto finished = std::make_shared<std::atomic<bool>>(false);
    try {
      m_threads.push_back(Running{std::jthread{[job = std::move(job), finished, in_flight = m_in_flight] {
                                    job();
                                    in_flight->fetch_sub(1, std::memory_order_acq_rel);
                                    finished->store(true, std::memory_order_release);
                                  }},
                                  finished});
    } catch (const std::system_error& error) {
      // No thread to be had: the request runs inline instead.
      logger()->warn("could not start a request thread: {}", error.what());
      m_in_flight->fetch_sub(1, std::memory_order_acq_rel);
      return false;
    }
    return true;
  }

  void join_all() {
    for (auto& running : m_threads)
      if (running.thread.joinable()) running.thread.join();
    m_threads.clear();
  }

 private:
  struct Running {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  void prune() {
    std::erase_if(m_threads,
                  [](Running& running) { return running.finished->load(std::memory_order_acquire); });
  }
  std::shared_ptr<std::atomic<int>> m_in_flight = std::make_shared<std::atomic<int>>(0);
  std::vector<Running> m_threads;
};

// Runs one request and sends its result back when a reply is owed.
void run_request_job(HostCore& core, const ClientEntry& client, wire::Request request,
                     std::optional<uint64_t> reply_to) {
  HandlerResult result = handle_request(core, client, std::move(request));
  if (reply_to) {
    if (result)
      client.sink->queue_reply(*reply_to, wire::ReplyResult{std::move(result).value()});
    else
      client.sink->queue_reply(*reply_to, wire::ReplyResult{std::move(result).error()});
    return;
  }
  if (!result) logger()->debug("a posted request failed: {}", result.error().message);
}

void dispatch(const std::shared_ptr<HostCore>& core, const ClientEntry& client, RequestThreads& threads,
              wire::Request request, std::optional<uint64_t> reply_to) {
  if (!runs_inline(request)) {
    auto job = [core, client, request, reply_to]() mutable {
      run_request_job(*core, client, std::move(request), reply_to);
    };
    if (threads.try_start(std::move(job))) return;
  }
  run_request_job(*core, client, std::move(request), reply_to);
}

// Reads and handles the client's messages until the stream ends, a read
// fails, a message is unreadable down to its envelope, or the client is dead.
void request_loop(const std::shared_ptr<HostCore>& core, const ClientEntry& client, base::ByteReader& reader,
                  RequestThreads& threads) {
  // Counts the message handled as its turn of the loop ends, whichever way it ends.
  struct Handled {
    std::atomic<uint64_t>& count;
    ~Handled() { count.fetch_add(1, std::memory_order_acq_rel); }
  };
  for (;;) {
    if (client.sink->is_dead()) return;
    auto payload = wire::read_json_frame(reader);
    if (!payload || !*payload) return;
    Handled handled{*client.handled};
    auto message = wire::decode_client_json(**payload);
    if (!message) {
      auto envelope = wire::read_envelope(**payload);
      if (!envelope) return;
      if (envelope->type == "request" && envelope->id) {
        client.sink->queue_reply(
            *envelope->id,
            wire::ReplyResult{wire::HostError{wire::HostErrorCode::invalid_request,
                                              "The request could not be read: " + message.error().text()}});
      } else {
        logger()->warn("a post could not be read: {}", message.error().text());
      }
      continue;
    }
    if (auto* request = std::get_if<wire::client_json::RequestMessage>(&*message)) {
      if (auto refused = overlong_text_in(request->request)) {
        client.sink->queue_reply(request->id, wire::ReplyResult{std::move(*refused)});
        continue;
      }
      if (auto* ask = std::get_if<wire::request::Ask>(&request->request)) {
        ask_question(*core, client, request->id, ask->to, std::move(ask->question));
      } else if (auto* run = std::get_if<wire::request::Run>(&request->request)) {
        run_with_reply(*core, client, request->id, std::move(*run));
      } else {
        dispatch(core, client, threads, std::move(request->request), request->id);
      }
    } else if (auto* post = std::get_if<wire::client_json::Post>(&*message)) {
      if (auto refused = overlong_text_in(post->request)) {
        logger()->debug("a posted request failed: {}", refused->message);
        continue;
      }
      dispatch(core, client, threads, std::move(post->request), std::nullopt);
    }
    // A second hello, or a message of a kind this host does not know, is ignored.
  }
}

// ---------------------------------------------------------------------------
// Connection thread: the whole TCP connection

// The port a connection from this machine's loopback comes from.
std::optional<uint16_t> loopback_port_of(int socket) {
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  if (::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || length != sizeof peer ||
      peer.sin_family != AF_INET || peer.sin_addr.s_addr != htonl(INADDR_LOOPBACK))
    return std::nullopt;
  return ntohs(peer.sin_port);
}

void serve_connection(const std::string& token, const std::shared_ptr<HostCore>& core, uint64_t client_id,
                      base::UniqueFd socket, ConnectionControl& control, std::atomic<int>& awaiting_token) {
  control.watch_socket(socket.get());
  auto forget = [&] {
    control.watch_socket(-1);
    shut_down(socket.get());
  };
  auto line = read_token_line(socket.get());
  awaiting_token.fetch_sub(1, std::memory_order_acq_rel);
  // Nothing at all is written to a client with a wrong, overlong or missing
  // token line.
  if (!line || !token_line_matches(*line, token)) return forget();
  if (!base::set_no_delay(socket.get())) return forget();

  // The duplicate is the read side; the accepted socket goes to the writer.
  base::UniqueFd read_side = base::UniqueFd::adopt(::fcntl(socket.get(), F_DUPFD_CLOEXEC, 0));
  if (!read_side) return forget();
  control.watch_socket(read_side.get());
  base::SocketStream reader{read_side.get()};
  serve_client(core, client_id, std::nullopt, reader, std::make_unique<SocketClientOutput>(std::move(socket)),
               control, {}, loopback_port_of(read_side.get()));
  control.watch_socket(-1);
}

}  // namespace

// ---------------------------------------------------------------------------
// Listener and token

base::IoResult<Listener> open_listener() {
  base::UniqueFd socket = base::UniqueFd::adopt(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket) return base::IoError::from_errno(errno, "socket");
  int one = 1;
  if (::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0)
    return base::IoError::from_errno(errno, "address reuse");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return base::IoError::from_errno(errno, "bind");
  if (::listen(socket.get(), 128) != 0) return base::IoError::from_errno(errno, "listen");
  socklen_t length = sizeof address;
  if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return base::IoError::from_errno(errno, "local address");
  return Listener{std::move(socket), ntohs(address.sin_port)};
}

bool token_line_matches(std::string_view line, std::string_view token) {
  if (line.size() != token.size()) return false;
  if (token.empty()) return true;
  return sodium_memcmp(line.data(), token.data(), token.size()) == 0;
}

// ---------------------------------------------------------------------------
// Connection control

void ConnectionControl::watch_socket(int fd) {
  std::scoped_lock lock{m_mutex};
  m_socket = fd;
  if (m_stopping && fd >= 0) shut_down(fd);
}

void ConnectionControl::watch_writer(std::stop_source writer) {
  std::scoped_lock lock{m_mutex};
  if (m_stopping) writer.request_stop();
  m_writer = std::move(writer);
}

void ConnectionControl::stop() {
  std::scoped_lock lock{m_mutex};
  m_stopping = true;
  if (m_socket >= 0) shut_down(m_socket);
  if (m_writer) m_writer->request_stop();
}

// ---------------------------------------------------------------------------
// Greeting, registration, departure

void serve_client(const std::shared_ptr<HostCore>& core, uint64_t client_id,
                  std::optional<std::string> machine, base::ByteReader& reader,
                  std::unique_ptr<ClientOutput> output, ConnectionControl& control,
                  const std::function<bool()>& link_lost, std::optional<uint16_t> loopback_port) {
  // A machine is named by its endpoint id; the session list counts it at no
  // more than an id's bound.
  if (machine && machine->size() > max_id_bytes) {
    logger()->warn("a paired machine's name is too long: it is not served");
    return output->close();
  }
  std::string greeting{host_preamble};
  if (!encode_json_frame(greeting, wire::HostJson{wire::host_json::Hello{}})) return;
  if (!output->write_all(greeting)) return output->close();

  auto payload = wire::read_json_frame(reader);
  if (!payload || !*payload) return output->close();
  auto message = wire::decode_client_json(**payload);
  if (!message) return output->close();
  const auto* hello = std::get_if<wire::client_json::Hello>(&*message);
  // A client whose versions do not fit has seen the host's hello and judges
  // for itself; it is closed without a word.
  if (!hello || !wire::speaks_our_version(hello->protocol, hello->oldest)) return output->close();

  auto sink = ClientSink::make();
  ClientWriter writer{sink->queue(), std::move(output)};
  control.watch_writer(writer.stop_source());
  // Other clients see the name in their session lists, which must fit a frame.
  ClientEntry client{bounded_client_name(hello->machine_name), client_id, sink, std::move(machine),
                     hello->velto};
  client.loopback_port = loopback_port;
  sink->queue()->end_connection.with(
      [&](std::function<void()>& end) { end = [&control] { control.stop(); }; });
  register_client(*core, client);

  {
    RequestThreads threads;
    request_loop(core, client, reader, threads);
    client_departed(*core, client_id, link_lost && link_lost());
    // Requests still running finish and queue their replies, which the writer
    // writes as long as the client takes them.
    threads.join_all();
  }
  // Nothing more is queued for a client that has left: a run still going
  // holds the sink until its command ends, which may be never, and must not
  // keep the writer, this thread and the socket that long. Its reply is
  // dropped.
  // `control` is this connection's; the queue may outlive it.
  sink->queue()->end_connection.with([](std::function<void()>& end) { end = nullptr; });
  sink->queue()->channel.close_sending();
  client.sink.reset();
  sink.reset();
  writer.join();
}

void register_client(HostCore& core, ClientEntry entry) {
  if (!entry.machine) {
    core.clients.with(
        [&](ClientTable& table) { table.clients.insert_or_assign(entry.client_id, std::move(entry)); });
    return;
  }
  core.sessions.with([&](SessionTable& table) { table.departed_machines.erase(*entry.machine); });
  core.offered_profiles.with([&](const OfferedProfiles& offer) {
    std::shared_ptr<ClientSink> sink = entry.sink;
    core.clients.with(
        [&](ClientTable& table) { table.clients.insert_or_assign(entry.client_id, std::move(entry)); });
    sink->queue_event(profiles_offered_event(offer));
  });
}

void client_departed(HostCore& core, uint64_t client_id, bool link_lost) {
  bool paired = false;
  std::vector<AbandonedAsker> abandoned = core.clients.with([&](ClientTable& table) {
    if (auto found = table.clients.find(client_id); found != table.clients.end()) {
      paired = !found->second.is_local();
      table.clients.erase(found);
    }
    std::erase_if(table.prompt_owners, [&](const auto& owner) { return owner.second == client_id; });
    return drop_questions_of(table, client_id);
  });
  tell_abandoned_askers(abandoned);

  core.file_watches.with([&](FileWatches& watches) {
    watches.departed_clients.insert(client_id);
    std::erase_if(watches.watches, [&](const auto& watch) { return watch.first.first == client_id; });
  });

  // A withdrawn offer is told to every paired machine.
  core.offered_profiles.with([&](OfferedProfiles& offer) {
    if (offer.offered_by != client_id) return;
    offer = OfferedProfiles{};
    core.clients.with([&](const ClientTable& table) {
      for (const auto& [id, entry] : table.clients)
        if (!entry.is_local()) entry.sink->queue_event(wire::event::ProfilesOffered{});
    });
  });

  auto unshared = core.status_sharing.with([&](StatusSharing& sharing) {
    sharing.followers.erase(client_id);
    std::vector<std::shared_ptr<ClientSink>> told;
    if (sharing.sharing_client != client_id) return told;
    sharing.sharing_client = 0;
    for (const auto& [id, follower] : sharing.followers)
      if (!follower.is_local()) told.push_back(follower.sink);
    return told;
  });
  for (const auto& sink : unshared) sink->queue_event(wire::event::StatusShared{false});

  // A local client's connection does not cross a network: it never blips.
  if (paired && link_lost)
    lost_client_departure(core, client_id);
  else
    session_departure(core, ClientDeparted{client_id});
}

// ---------------------------------------------------------------------------
// Server

base::IoResult<std::unique_ptr<HostServer>> HostServer::start(Listener listener,
                                                              std::shared_ptr<HostCore> core) {
  base::UniqueFd wake = base::UniqueFd::adopt(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) return base::IoError::from_errno(errno, "eventfd");
  // Non-blocking, so that a connection that vanishes between the poll and the
  // accept cannot hold the loop.
  if (auto status = base::set_nonblocking(listener.socket.get(), true); !status)
    return std::move(status).error();
  try {
    return std::unique_ptr<HostServer>{new HostServer{std::move(listener), std::move(core), std::move(wake)}};
  } catch (const std::system_error& error) {
    return base::IoError::from_errno(error.code().value(), "could not start the host's threads");
  }
}

HostServer::HostServer(Listener listener, std::shared_ptr<HostCore> core, base::UniqueFd wake)
    : m_core{std::move(core)},
      m_listener{std::move(listener.socket)},
      m_port{listener.port},
      m_wake{std::move(wake)} {
  m_keeper.emplace(std::weak_ptr<HostCore>{m_core});
  m_accept_thread = std::jthread{[this] { accept_loop(); }};
}

HostServer::~HostServer() {
  uint64_t one = 1;
  [[maybe_unused]] auto written = ::write(m_wake.get(), &one, sizeof one);
  if (m_accept_thread.joinable()) m_accept_thread.join();
  std::vector<Connection> connections;
  {
    std::scoped_lock lock{m_connections_mutex};
    connections.swap(m_connections);
  }
  for (auto& connection : connections) connection.control->stop();
  for (auto& connection : connections)
    if (connection.thread.joinable()) connection.thread.join();
  m_keeper.reset();
}

bool HostServer::wait_for_wake(int timeout_ms) const {
  for (;;) {
    pollfd wake{m_wake.get(), POLLIN, 0};
    int polled = ::poll(&wake, 1, timeout_ms);
    if (polled < 0 && errno == EINTR) continue;
    return polled > 0;
  }
}

// Accept thread.
void HostServer::accept_loop() {
  int backoff_ms = 0;
  RefusalLog refusals;
  for (;;) {
    pollfd ready[2] = {{m_listener.get(), POLLIN, 0}, {m_wake.get(), POLLIN, 0}};
    int polled = ::poll(ready, 2, -1);
    if (polled < 0) {
      if (errno == EINTR) continue;
      // Without poll there is no waiting for connections; pace and retry.
      if (wait_for_wake(accept_backoff_last_ms)) return;
      continue;
    }
    if (ready[1].revents != 0) return;
    int fd = ::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      int err = errno;
      if (err == EINTR || err == EAGAIN || err == EWOULDBLOCK || err == ECONNABORTED) continue;
      // Out of descriptors or memory: the pending connection stays ready, so
      // trying again at once would spin. Wait a little longer each time and
      // keep serving the clients there are.
      backoff_ms =
          backoff_ms == 0 ? accept_backoff_first_ms : std::min(backoff_ms * 2, accept_backoff_last_ms);
      auto text = base::IoError::from_errno(err).text();
      if (backoff_ms == accept_backoff_first_ms)
        logger()->warn("could not accept a connection: {}; trying again in {} ms", text, backoff_ms);
      else
        logger()->debug("could not accept a connection: {}; trying again in {} ms", text, backoff_ms);
      if (wait_for_wake(backoff_ms)) return;
      continue;
    }
    backoff_ms = 0;
    base::UniqueFd socket = base::UniqueFd::adopt(fd);
    // Other users of this machine reach the loopback port too. They are
    // turned away here, before their connection takes a thread or a place
    // among those waiting for their token, so that no number of them can
    // keep this user's clients out. The token is still asked of the rest.
    auto owner = base::peer_socket_owner(socket.get());
    if (!owner) {
      refusals.unknown_user(owner.error());
      refuse(std::move(socket));
    } else if (*owner != m_owner) {
      refusals.other_user(*owner);
      refuse(std::move(socket));
    } else {
      start_connection(std::move(socket));
    }
  }
}

void HostServer::start_connection(base::UniqueFd socket) {
  uint64_t client_id = m_core->next_client_id();
  if (m_awaiting_token->fetch_add(1, std::memory_order_acq_rel) >= max_connections_awaiting_token) {
    m_awaiting_token->fetch_sub(1, std::memory_order_acq_rel);
    logger()->debug("too many connections wait for their token line: one more is closed");
    shut_down(socket.get());
    return;
  }
  auto control = std::make_shared<ConnectionControl>();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::vector<Connection> ended;
  std::scoped_lock lock{m_connections_mutex};
  auto still_running =
      std::stable_partition(m_connections.begin(), m_connections.end(),
                            [](const Connection& c) { return !c.finished->load(std::memory_order_acquire); });
  ended.assign(std::make_move_iterator(still_running), std::make_move_iterator(m_connections.end()));
  m_connections.erase(still_running, m_connections.end());
  try {
    std::jthread thread{[core = m_core, token = m_core->config().token, client_id, control, finished,
                         awaiting = m_awaiting_token, socket = std::move(socket)]() mutable {
      serve_connection(token, core, client_id, std::move(socket), *control, *awaiting);
      finished->store(true, std::memory_order_release);
    }};
    m_connections.push_back(Connection{std::move(control), std::move(finished), std::move(thread)});
  } catch (const std::system_error& error) {
    // The socket went down with the thread's function object: the client
    // sees its connection closed.
    m_awaiting_token->fetch_sub(1, std::memory_order_acq_rel);
    logger()->warn("could not serve a connection: {}", error.what());
  }
}

}  // namespace velto::host
