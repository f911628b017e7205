// Test doubles for the host connections: a window layer that records what it
// is given (events, channel messages, questions), and a host played by the
// test itself, over a socket pair (a paired machine's host) or on a loopback
// listener that this machine's endpoint file names.
//
// Every wait is bounded (5 s), so a fault fails its test instead of hanging.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host/base/unique_fd.h"
#include "host/wire/greetings.h"
#include "src/host_links/app_handle.h"
#include "src/host_links/host_state.h"

namespace velto::test {

inline constexpr std::chrono::seconds wait_limit{5};

// Polls `done` until it holds or the limit has passed; its last answer.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = wait_limit);

struct EmittedEvent {
  std::optional<std::string> window;  // none: to every window
  std::string name;
  nlohmann::ordered_json payload;
};

struct RoutedQuestion {
  host_links::HostConnectionPtr connection;
  uint64_t relay = 0;
  host::wire::Addressee to;
  std::string question;
};

class RecordingApp final : public host_links::AppHandle {
 public:
  void emit_all(std::string_view event, const nlohmann::ordered_json& payload) override;
  // Recorded whatever the window; sent only to an open one.
  bool emit_to(std::string_view window, std::string_view event,
               const nlohmann::ordered_json& payload) override;
  std::vector<std::string> open_windows() const override;
  std::optional<std::string> last_active_window() const override;
  void route_question(const host_links::HostConnectionPtr& connection, uint64_t relay,
                      const host::wire::Addressee& to, std::string question) override;

  void set_windows(std::vector<std::string> windows, std::optional<std::string> last_active);
  // Hands later questions to `route` instead of recording them.
  void forward_questions(std::function<void(const host_links::HostConnectionPtr&, uint64_t,
                                            const host::wire::Addressee&, std::string)>
                             route);
  std::vector<EmittedEvent> events() const;
  std::vector<EmittedEvent> events_named(std::string_view name) const;
  // Waits until an event of that name has come; the first one.
  std::optional<EmittedEvent> wait_for_event(std::string_view name) const;
  std::vector<RoutedQuestion> questions() const;
  void clear();

 private:
  mutable std::mutex m_mutex;
  std::vector<EmittedEvent> m_events;
  std::vector<RoutedQuestion> m_questions;
  std::function<void(const host_links::HostConnectionPtr&, uint64_t, const host::wire::Addressee&,
                     std::string)>
      m_route;
  std::vector<std::string> m_windows{"main"};
  std::optional<std::string> m_last_active{"main"};
};

class RecordingChannel final : public host_links::WindowChannel {
 public:
  explicit RecordingChannel(uint32_t id) : m_id{id} {}
  uint32_t id() const override { return m_id; }
  bool send_bytes(std::span<const uint8_t> bytes) override;
  bool send_json(const nlohmann::ordered_json& value) override;

  // Later sends fail, as for a window that went away.
  void close();
  std::vector<std::vector<uint8_t>> messages() const;
  std::vector<nlohmann::ordered_json> json_messages() const;
  // Waits until at least `count` binary messages have come.
  bool wait_for_messages(size_t count) const;

 private:
  uint32_t m_id;
  mutable std::mutex m_mutex;
  std::vector<std::vector<uint8_t>> m_messages;
  std::vector<nlohmann::ordered_json> m_json;
  bool m_open = true;
};

// One decoded window message of an output channel.
struct ChannelFrame {
  uint32_t seq = 0;
  uint8_t kind = 0;
  uint16_t cols = 0;
  uint16_t rows = 0;
  std::string bytes;
};
ChannelFrame decode_channel_frame(const std::vector<uint8_t>& message);

// The host's end of one connection, played by the test.
class PeerHost {
 public:
  explicit PeerHost(host::base::UniqueFd fd);
  PeerHost(PeerHost&&) noexcept = default;
  PeerHost& operator=(PeerHost&&) noexcept = default;

  // The client's next message; none when it closed or 5 s passed.
  std::optional<host::wire::ClientJson> next_message();
  // The next request with an id (posts before it are kept for next_post).
  std::optional<host::wire::client_json::RequestMessage> next_request();
  // The next post (requests before it are kept for next_request).
  std::optional<host::wire::Request> next_post();

  void send_json(std::string_view json);
  void send_frame(uint8_t kind, std::string_view payload);
  // {"type":"reply","id":id,"reply":reply}
  void reply(uint64_t id, std::string_view reply);
  void reply_ok(uint64_t id, std::string_view response);
  void reply_error(uint64_t id, std::string_view code, std::string_view message);
  // {"type":"event","event":event}
  void send_event(std::string_view event);
  void send_output(uint64_t stream, uint32_t seq, std::string_view bytes,
                   std::optional<host::wire::TerminalSize> size = std::nullopt, bool last = false);
  void hang_up();
  // Whether the client closed its end (waits up to 5 s).
  bool client_closed();

 private:
  // Reads one message into the queue of its kind; false at the end.
  bool read_into_queues();

  host::base::UniqueFd m_fd;
  std::deque<host::wire::client_json::RequestMessage> m_requests;
  std::deque<host::wire::Request> m_posts;
};

// A paired machine's host over a socket pair: the connection is entered in
// the machine's entry as a dial would enter it.
struct PairedPeer {
  host_links::HostConnectionPtr connection;
  PeerHost host;
};
PairedPeer connect_paired_peer(host_links::HostState& state, const std::string& machine);

// This machine's host played by the test: it listens on loopback, writes
// $HOME/.velto/host.json, and greets every client that presents the token.
class LocalPeerListener {
 public:
  explicit LocalPeerListener(const std::filesystem::path& home,
                             host::wire::HostHello hello = host::wire::HostHello{});
  ~LocalPeerListener();
  LocalPeerListener(const LocalPeerListener&) = delete;
  LocalPeerListener& operator=(const LocalPeerListener&) = delete;

  // The next greeted client, with its hello read; none after 5 s.
  std::optional<PeerHost> next_peer();
  size_t accepted() const;

 private:
  void serve();

  host::wire::HostHello m_hello;
  std::string m_token = "local-peer-token";
  host::base::UniqueFd m_listener;
  host::base::UniqueFd m_wake;  // an eventfd that ends the accept loop
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  std::deque<PeerHost> m_peers;
  size_t m_accepted = 0;
  std::thread m_thread;
};

// A state over a recording window layer; this machine's host started.
struct HostsFixture {
  std::shared_ptr<RecordingApp> app = std::make_shared<RecordingApp>();
  std::shared_ptr<host_links::HostState> state = host_links::HostState::create(app, std::nullopt);
};

}  // namespace velto::test
