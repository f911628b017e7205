// The loopback listener of a sign-in: a small HTTP/1.1 server on 127.0.0.1, at a port that the system picks,
// that takes the browser's redirect back from the provider. Each connection is read (one request head),
// judged by the attempt's state and answered with a small page; the first code or provider's error that a
// connection brings ends the serving.
//
// Any local process, and any web page, can reach the port while a sign-in waits, so a connection costs
// little and is never waited for: every socket is non-blocking and served from the poll loop of the
// sign-in's own thread, with no thread per connection. A connection has one deadline for its whole request
// and answer and a buffer no larger than a request head, and only a few are open at once; a new one makes
// the oldest idle one give way, so that silent connections cannot keep the browser's redirect out.
// Not thread-safe: one thread owns a `CallbackServer`.
#pragma once

#include <poll.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host/base/result.h"
#include "host/base/unique_fd.h"

namespace velto::sign_ins {

namespace callback {
// The redirect carried the right state and a code.
struct Code {
  std::string code;
  bool operator==(const Code&) const = default;
};
// The right state and the provider's error text instead of a code.
struct Error {
  std::string text;
  bool operator==(const Error&) const = default;
};
// Anything else: a wrong or missing state, an address that does not parse, neither code nor error.
struct NotOurs {
  bool operator==(const NotOurs&) const = default;
};
}  // namespace callback
using CallbackOutcome = std::variant<callback::Code, callback::Error, callback::NotOurs>;

// A TCP listener on 127.0.0.1 with a port that the system picked; accepts without blocking.
struct LoopbackListener {
  host::base::UniqueFd fd;
  uint16_t port = 0;
};
// The system's error text when the listener cannot be opened or its address read.
host::base::Result<LoopbackListener, std::string> open_loopback_listener();

struct CallbackLimits {
  // For a connection's whole request and answer; a browser sends its request as soon as it has connected.
  std::chrono::milliseconds per_connection{5000};
  // Connections open at once; each holds at most a request head.
  size_t most_connections = 8;
};

// Serves the connections of a listener from its owner's poll loop.
class CallbackServer {
 public:
  CallbackServer(LoopbackListener listener, std::string state, CallbackLimits limits = {});
  ~CallbackServer();
  CallbackServer(const CallbackServer&) = delete;
  CallbackServer& operator=(const CallbackServer&) = delete;

  // Appends what to wait for: the listener, then each connection. `serve` takes back those same entries.
  void add_poll_entries(std::vector<pollfd>& entries) const;
  // How long a poll may wait (in milliseconds, at most `most`) before a connection's deadline needs `serve`.
  int poll_timeout(int most) const;
  // Accepts, reads and answers what `entries` (as `add_poll_entries` made them, after a poll) report, and
  // drops the connections past their deadline. The code or the provider's error of the first connection
  // that brought one, once it has been answered; the system's text when accepting fails.
  host::base::Result<std::optional<CallbackOutcome>, std::string> serve(std::span<const pollfd> entries);

  uint16_t port() const { return m_listener.port; }
  size_t open_connections() const { return m_connections.size(); }

 private:
  struct Connection;
  enum class Step : uint8_t { waiting, done, dropped };
  Step read_from(Connection& connection);
  Step write_to(Connection& connection);
  host::base::Result<void, std::string> accept_waiting();
  void make_room();

  LoopbackListener m_listener;
  std::string m_state;
  CallbackLimits m_limits;
  std::vector<std::unique_ptr<Connection>> m_connections;  // oldest first
};

// What a request head amounts to for an attempt with `state`.
CallbackOutcome judge_callback_request(std::string_view head, std::string_view state);

// What the bytes a connection has sent so far amount to for an attempt with `state`: none while the head may
// still grow (no empty line yet, under the size limit, and the peer has not `ended` its stream or failed a
// read), else the judged request. The server calls it after every read, with everything received.
std::optional<CallbackOutcome> read_callback_request(std::string_view received, bool ended,
                                                     std::string_view state);

// The whole HTTP answer: the status line, three headers and the page with the sentence.
std::string callback_answer(std::string_view status, std::string_view sentence);

// The form-decoded value of the first pair named `name` in the query of `address`; none when the address
// does not parse or has no such pair.
std::optional<std::string> query_value(std::string_view address, std::string_view name);

// The form-decoded value of the first pair named `name` in a raw query text.
std::optional<std::string> form_value(std::string_view query, std::string_view name);

}  // namespace velto::sign_ins
