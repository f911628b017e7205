/*
 * Records what host connections hand to a window layer, and plays the far end of such a connection
 * over real sockets, so that a test reads the client's messages and writes the answers itself.
 * Recorded calls go into vectors behind a mutex, and waiting helpers poll copies of them through
 * eventually. A PeerHost owns one descriptor, which comes from a socket pair in
 * connect_paired_peer or from the accept thread of LocalPeerListener. That thread queues a peer
 * only after the token and both hellos have passed; next_peer then hands it to the test, which
 * answers requests by the id it read.
 */
#include "src/tests/host_links/hosts_test_support.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "host/base/socket.h"
#include "host/local_host.h"
#include "host/wire/frames.h"
#include "src/host_links/connection_threads.h"
#include "src/host_links/host_events.h"
#include "tests/support/fake_host.h"

namespace velto::test {

namespace wire = host::wire;
using host::base::SocketStream;
using host::base::UniqueFd;
using std::chrono::steady_clock;

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = steady_clock::now() + limit;
  while (!done()) {
    // One more call after the deadline counts a condition that came true during the last sleep, so
    // a slow machine does not fail a test whose event did arrive.
    if (steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds{2});
  }
  return true;
}

// ---------------------------------------------------------------------------
// RecordingApp

void RecordingApp::emit_all(std::string_view event, const nlohmann::ordered_json& payload) {
  std::scoped_lock lock{m_mutex};
  m_events.push_back({std::nullopt, std::string{event}, payload});
}

bool RecordingApp::emit_to(std::string_view window, std::string_view event,
                           const nlohmann::ordered_json& payload) {
  std::scoped_lock lock{m_mutex};
  // Recording and the window lookup share one lock, so set_windows cannot change the list between
  // them.
  m_events.push_back({std::string{window}, std::string{event}, payload});
  return std::find(m_windows.begin(), m_windows.end(), window) != m_windows.end();
}

std::vector<std::string> RecordingApp::open_windows() const {
  std::scoped_lock lock{m_mutex};
  return m_windows;
}

std::optional<std::string> RecordingApp::last_active_window() const {
  std::scoped_lock lock{m_mutex};
  return m_last_active;
}

void RecordingApp::route_question(const host_links::HostConnectionPtr& connection, uint64_t relay,
                                  const wire::Addressee& to, std::string question) {
  std::unique_lock lock{m_mutex};
  // The function is copied and the lock released before the call, because the route may call back
  // into this object and the mutex is not recursive. The copy also stays valid if
  // forward_questions replaces m_route meanwhile.
  if (auto route = m_route) {
    lock.unlock();
    route(connection, relay, to, std::move(question));
    return;
  }
  m_questions.push_back({connection, relay, to, std::move(question)});
}

void RecordingApp::forward_questions(
    std::function<void(const host_links::HostConnectionPtr&, uint64_t, const wire::Addressee&, std::string)>
        route) {
  std::scoped_lock lock{m_mutex};
  // Questions recorded before this call stay in m_questions and are not handed to the route. An
  // empty function turns recording on again.
  m_route = std::move(route);
}

void RecordingApp::set_windows(std::vector<std::string> windows, std::optional<std::string> last_active) {
  std::scoped_lock lock{m_mutex};
  m_windows = std::move(windows);
  m_last_active = std::move(last_active);
}

std::vector<EmittedEvent> RecordingApp::events() const {
  std::scoped_lock lock{m_mutex};
  return m_events;
}

std::vector<EmittedEvent> RecordingApp::events_named(std::string_view name) const {
  std::vector<EmittedEvent> found;
  // The loop runs over the copy that events() returned, so moving elements out leaves m_events
  // whole.
  for (auto& event : events()) {
    if (event.name == name) found.push_back(std::move(event));
  }
  return found;
}

std::optional<EmittedEvent> RecordingApp::wait_for_event(std::string_view name) const {
  std::optional<EmittedEvent> found;
  // The result of the wait is dropped because `found` already tells it: it stays empty when the
  // limit passes.
  eventually([&] {
    auto named = events_named(name);
    if (!named.empty()) found = named.front();
    return found.has_value();
  });
  return found;
}

std::vector<RoutedQuestion> RecordingApp::questions() const {
  std::scoped_lock lock{m_mutex};
  return m_questions;
}

// Forgets what was recorded but keeps the window list and the question route, so a test can clear
// between two steps without setting up again.
void RecordingApp::clear() {
  std::scoped_lock lock{m_mutex};
  m_events.clear();
  m_questions.clear();
}

// ---------------------------------------------------------------------------
// RecordingChannel

bool RecordingChannel::send_bytes(std::span<const uint8_t> bytes) {
  std::scoped_lock lock{m_mutex};
  if (!m_open) return false;
  m_messages.emplace_back(bytes.begin(), bytes.end());
  return true;
}

bool RecordingChannel::send_json(const nlohmann::ordered_json& value) {
  std::scoped_lock lock{m_mutex};
  if (!m_open) return false;
  m_json.push_back(value);
  return true;
}

void RecordingChannel::close() {
  // What was recorded before stays readable; the flag shares the senders' lock, so a send is
  // either recorded before the close or refused after it.
  std::scoped_lock lock{m_mutex};
  m_open = false;
}

std::vector<std::vector<uint8_t>> RecordingChannel::messages() const {
  std::scoped_lock lock{m_mutex};
  return m_messages;
}

std::vector<nlohmann::ordered_json> RecordingChannel::json_messages() const {
  std::scoped_lock lock{m_mutex};
  return m_json;
}

bool RecordingChannel::wait_for_messages(size_t count) const {
  return eventually([&] { return messages().size() >= count; });
}

ChannelFrame decode_channel_frame(const std::vector<uint8_t>& message) {
  ChannelFrame frame;
  if (message.size() < 5) {
    ADD_FAILURE() << "a channel message of " << message.size() << " bytes";
    return frame;
  }
  // The number is little-endian: the bytes 01 02 00 00 give 1 + 2 * 256 = 513.
  for (int i = 0; i < 4; ++i) frame.seq |= static_cast<uint32_t>(message[i]) << (8 * i);
  frame.kind = message[4];
  size_t offset = 5;
  // Kind 0 has no size, so its data starts at byte 5. Other kinds carry columns and rows as two
  // little-endian u16 first, which moves the data to byte 9; 2C 01 reads as 44 + 256 = 300
  // columns.
  if (frame.kind != 0) {
    frame.cols = static_cast<uint16_t>(message[5] | (message[6] << 8));
    frame.rows = static_cast<uint16_t>(message[7] | (message[8] << 8));
    offset = 9;
  }
  frame.bytes.assign(message.begin() + static_cast<std::ptrdiff_t>(offset), message.end());
  return frame;
}

// ---------------------------------------------------------------------------
// PeerHost

PeerHost::PeerHost(UniqueFd fd) : m_fd{std::move(fd)} {
  (void)host::base::set_receive_timeout(m_fd.get(),
                                        std::chrono::duration_cast<std::chrono::milliseconds>(wait_limit));
  (void)host::base::set_send_timeout(m_fd.get(),
                                     std::chrono::duration_cast<std::chrono::milliseconds>(wait_limit));
}

std::optional<wire::ClientJson> PeerHost::next_message() {
  SocketStream stream{m_fd.get()};
  auto payload = wire::read_json_frame(stream);
  // A failed read and a read without a frame look the same to the caller. An undecodable message
  // also gives none, but fails the test as well.
  if (!payload || !*payload) return std::nullopt;
  auto message = wire::decode_client_json(**payload);
  if (!message) {
    ADD_FAILURE() << "the client sent something unreadable: " << **payload;
    return std::nullopt;
  }
  return std::move(message).value();
}

bool PeerHost::read_into_queues() {
  auto message = next_message();
  if (!message) return false;
  // A message that is neither a request nor a post is dropped, yet the result is true, so the
  // callers' loops go on reading.
  if (auto* request = std::get_if<wire::client_json::RequestMessage>(&*message)) {
    m_requests.push_back(std::move(*request));
  } else if (auto* post = std::get_if<wire::client_json::Post>(&*message)) {
    m_posts.push_back(std::move(post->request));
  }
  return true;
}

std::optional<wire::client_json::RequestMessage> PeerHost::next_request() {
  // The queue is served before the socket, so requests that next_post set aside come out first and
  // in arrival order.
  while (m_requests.empty()) {
    if (!read_into_queues()) return std::nullopt;
  }
  auto request = std::move(m_requests.front());
  m_requests.pop_front();
  return request;
}

std::optional<wire::Request> PeerHost::next_post() {
  while (m_posts.empty()) {
    if (!read_into_queues()) return std::nullopt;
  }
  auto post = std::move(m_posts.front());
  m_posts.pop_front();
  return post;
}

void PeerHost::send_frame(uint8_t kind, std::string_view payload) {
  std::string bytes;
  uint32_t length = static_cast<uint32_t>(payload.size());
  // The length is little-endian and counts the payload alone, not the kind byte after it: 300
  // bytes of payload start with 2C 01 00 00.
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
  bytes.push_back(static_cast<char>(kind));
  bytes.append(payload);
  SocketStream stream{m_fd.get()};
  EXPECT_TRUE(host::base::write_all(stream, bytes).ok());
}

void PeerHost::send_json(std::string_view json) {
  send_frame(1, json);
}

void PeerHost::reply(uint64_t id, std::string_view reply) {
  // The reply is pasted in unquoted, so it must be JSON text itself. With reply_ok, id 7 and
  // {"type":"done"} become {"type":"reply","id":7,"reply":{"Ok":{"type":"done"}}}.
  send_json(R"({"type":"reply","id":)" + std::to_string(id) + R"(,"reply":)" + std::string{reply} + "}");
}

void PeerHost::reply_ok(uint64_t id, std::string_view response) {
  reply(id, R"({"Ok":)" + std::string{response} + "}");
}

void PeerHost::reply_error(uint64_t id, std::string_view code, std::string_view message) {
  // Code and message go between quotes unescaped, so they must hold no quotes, backslashes or
  // control characters.
  reply(id, R"({"Err":{"code":")" + std::string{code} + R"(","message":")" + std::string{message} + R"("}})");
}

void PeerHost::send_event(std::string_view event) {
  send_json(R"({"type":"event","event":)" + std::string{event} + "}");
}

void PeerHost::send_output(uint64_t stream, uint32_t seq, std::string_view bytes,
                           std::optional<wire::TerminalSize> size, bool last) {
  std::string frame;
  // ASSERT_TRUE returns from this function when encoding fails, so no partial frame reaches the
  // client.
  ASSERT_TRUE(wire::append_output_frame(frame, stream, seq, size, last, bytes).ok());
  SocketStream socket{m_fd.get()};
  EXPECT_TRUE(host::base::write_all(socket, frame).ok());
}

void PeerHost::hang_up() {
  // Shutdown ends the connection itself in both directions, while closing gives up just this
  // descriptor. A repeated call finds no descriptor and skips it.
  if (m_fd) ::shutdown(m_fd.get(), SHUT_RDWR);
  m_fd.reset();
}

bool PeerHost::client_closed() {
  SocketStream stream{m_fd.get()};
  char buffer[4096];
  const auto deadline = steady_clock::now() + wait_limit;
  while (steady_clock::now() < deadline) {
    // Bytes the client sent before closing must be read away before the end shows as 0. A reset
    // counts as closed too; other errors, such as the receive timeout, give false.
    auto got = stream.read_some(buffer);
    if (!got) return got.error().is_errno(ECONNRESET);
    if (*got == 0) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// A paired machine over a socket pair

PairedPeer connect_paired_peer(host_links::HostState& state, const std::string& machine) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    ADD_FAILURE() << "no socket pair";
    return {nullptr, PeerHost{UniqueFd{}}};
  }
  // Both ends get an owner before anything can fail, so the early return below leaks neither.
  UniqueFd client = UniqueFd::adopt(fds[0]);
  UniqueFd host = UniqueFd::adopt(fds[1]);
  auto io = host_links::socket_connection_io(std::move(client));
  if (!io) {
    ADD_FAILURE() << io.error().text();
    return {nullptr, PeerHost{std::move(host)}};
  }
  io->reader = host_links::buffered_reader(std::move(io->reader));
  // The event sink and the loss callback get a weak reference, so the connection they belong to
  // does not keep the state alive through them.
  auto weak = state.weak_from_this();
  auto connection = state.threads().start(
      std::move(io).value(), host_links::make_host_event_sink(weak, state.shared(), machine),
      host_links::HostState::loss_callback(weak, machine), host_links::next_connection_serial());
  state.with_paired_machines([&](host_links::PairedMachines& machines) {
    host_links::HostState::insert_remote_entry(machines, machine).connection = connection;
  });
  return {connection, PeerHost{std::move(host)}};
}

// ---------------------------------------------------------------------------
// This machine's host, played by the test

LocalPeerListener::LocalPeerListener(const std::filesystem::path& home, wire::HostHello hello)
    : m_hello{std::move(hello)} {
  m_listener = UniqueFd::adopt(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is left at 0, so the system picks a free one at bind and tests running side by side
  // do not collide. getsockname must come after bind, as it reads that port back for the endpoint
  // file.
  socklen_t length = sizeof address;
  if (!m_listener || ::bind(m_listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(m_listener.get(), 8) != 0 ||
      ::getsockname(m_listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ADD_FAILURE() << "the test host cannot listen";
    return;
  }
  std::filesystem::create_directories(home / ".velto");
  // Written after listen, so a client that reads the file can connect at once; it waits in the
  // backlog until the thread accepts.
  write_endpoint_file(home / ".velto" / "host.json", ntohs(address.sin_port), m_token);
  // The eventfd must exist before the thread starts, because serve polls it from its first round.
  m_wake = UniqueFd::adopt(::eventfd(0, EFD_CLOEXEC));
  m_thread = std::thread{[this] { serve(); }};
}

LocalPeerListener::~LocalPeerListener() {
  // After a failed constructor setup there is neither eventfd nor thread, hence both checks. The
  // write wakes the endless poll, and the join keeps the members alive until serve has returned.
  if (m_wake) {
    uint64_t one = 1;
    (void)!::write(m_wake.get(), &one, sizeof one);
  }
  if (m_thread.joinable()) m_thread.join();
}

void LocalPeerListener::serve() {
  for (;;) {
    pollfd entries[2] = {{m_listener.get(), POLLIN, 0}, {m_wake.get(), POLLIN, 0}};
    if (::poll(entries, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Checked before the listener, so shutting down wins over a client that is waiting.
    if (entries[1].revents != 0) return;
    UniqueFd client = UniqueFd::adopt(::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!client) continue;
    (void)host::base::set_receive_timeout(client.get(), std::chrono::milliseconds{5000});
    SocketStream stream{client.get()};
    std::string line;
    char c = 0;
    while (line.size() < 256) {
      // Reading single bytes stops exactly after the newline; a larger read could swallow the
      // start of the client's first frame, which PeerHost has to read.
      auto got = stream.read_some({&c, 1});
      if (!got || *got == 0 || c == '\n') break;
      line.push_back(c);
    }
    // A client with another token is dropped before any greeting, and is not counted.
    if (line != m_token) continue;
    std::string greeting = host_mark_bytes();
    (void)wire::append_json_frame(greeting, wire::encode(wire::HostJson{wire::host_json::Hello{m_hello}}));
    if (!host::base::write_all(stream, greeting)) continue;
    PeerHost peer{std::move(client)};
    auto hello = peer.next_message();
    if (!hello || !std::holds_alternative<wire::client_json::Hello>(*hello)) {
      ADD_FAILURE() << "the client did not say hello";
      continue;
    }
    {
      std::scoped_lock lock{m_mutex};
      m_peers.push_back(std::move(peer));
      ++m_accepted;
    }
    // Notified after the lock is released, so a woken next_peer can take the mutex at once.
    m_changed.notify_all();
  }
}

std::optional<PeerHost> LocalPeerListener::next_peer() {
  std::unique_lock lock{m_mutex};
  if (!m_changed.wait_for(lock, wait_limit, [&] { return !m_peers.empty(); })) return std::nullopt;
  PeerHost peer = std::move(m_peers.front());
  m_peers.pop_front();
  return peer;
}

size_t LocalPeerListener::accepted() const {
  std::scoped_lock lock{m_mutex};
  // Counts clients whose hello was read; taking a peer with next_peer does not lower it.
  return m_accepted;
}

}  // namespace velto::test
