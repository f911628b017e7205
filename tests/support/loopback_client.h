// A raw client of a terminal host on 127.0.0.1 for tests: it writes exactly
// the bytes a test gives it and reads the host's answers with a deadline on
// every wait, so a test can check the host byte for byte and never hangs.
//
// One client per test thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host/base/unique_fd.h"
#include "host/wire/greetings.h"

namespace velto::test {

namespace wire = host::wire;

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long a test waits for something that should come at once.
inline constexpr auto default_wait = 10s;

inline Clock::time_point deadline_in(Clock::duration wait = default_wait) { return Clock::now() + wait; }

// Polls the condition until it holds or the wait runs out; returns the last answer.
template <class Condition>
bool eventually(Condition condition, Clock::duration wait = default_wait) {
  auto deadline = Clock::now() + wait;
  for (;;) {
    if (condition()) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
}

class LoopbackClient {
 public:
  // Connects to the port; a failure fails the test that asked.
  static LoopbackClient connect(uint16_t port);
  // A client on a socket that is already connected.
  static LoopbackClient adopt(host::base::UniqueFd socket) { return LoopbackClient{std::move(socket)}; }
  // A socket that connects later (connecting needs no new descriptor).
  static LoopbackClient unconnected();
  void connect_to(uint16_t port);

  // Connects, presents the token, reads the mark and the host's hello and
  // says hello with the given name and velto flag.
  static LoopbackClient greeted(uint16_t port, std::string_view token, bool velto = false,
                                std::optional<std::string> name = std::nullopt);

  void send_raw(std::string_view bytes);
  void send_frame(std::string_view json);
  void send_hello(bool velto = false, std::optional<std::string> name = std::nullopt, uint32_t protocol = 3,
                  uint32_t oldest = 3);
  void send_request(uint64_t id, std::string_view request_json);
  void send_post(std::string_view request_json);

  // Exactly `count` bytes, or what came before the host closed or the
  // deadline passed.
  std::string read_bytes(size_t count, Clock::time_point deadline = deadline_in());

  // Waits for the host to close the connection. Returns the bytes that came
  // before the close, or none when the deadline passed first.
  std::optional<std::string> wait_for_close(Clock::time_point deadline = deadline_in());

  // The next message (or output frame); none at the end of the stream, on a
  // read error or at the deadline.
  std::optional<wire::HostMessage> next_message(Clock::time_point deadline = deadline_in());

  // The reply to `id`; events that arrive before it are kept for next_event.
  std::optional<wire::ReplyResult> reply_to(uint64_t id, Clock::time_point deadline = deadline_in());

  // The next event (kept ones first); replies and output in between are dropped.
  std::optional<wire::Event> next_event(Clock::time_point deadline = deadline_in());

  int fd() const { return m_socket.get(); }
  void close() { m_socket.reset(); }

 private:
  explicit LoopbackClient(host::base::UniqueFd socket) : m_socket{std::move(socket)} {}
  host::base::UniqueFd m_socket;
  std::vector<wire::Event> m_kept_events;
};

}  // namespace velto::test
