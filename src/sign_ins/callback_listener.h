// The loopback listener of a sign-in: a small HTTP/1.1 server on 127.0.0.1, at a port that the system picks,
// that takes the browser's redirect back from the provider. Each connection is read (one request head),
// judged by the attempt's state, answered with a small page, and its code or the provider's error handed
// to the waiting sign-in through the attempt's outcome channel.
//
// Each connection is served on a thread of its own; connections share nothing but the channel, which holds
// one outcome and is safe to use from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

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

inline constexpr std::chrono::seconds callback_connection_limit{10};

// The channel from the connections to their sign-in: room for one outcome. The sign-in closes it at the
// first outcome; outcomes sent after that are dropped.
class OutcomeChannel {
 public:
  static host::base::Result<std::shared_ptr<OutcomeChannel>, std::string> create();
  explicit OutcomeChannel(host::base::UniqueFd event) : m_event{std::move(event)} {}

  // Waits for room while the channel is full and open; drops the outcome once it is closed.
  void send(CallbackOutcome outcome);
  // The outcome that waits, if one does.
  std::optional<CallbackOutcome> take();
  void close();
  // Readable while an outcome may wait.
  int fd() const { return m_event.get(); }

 private:
  host::base::UniqueFd m_event;
  std::mutex m_mutex;
  std::condition_variable m_room;
  std::optional<CallbackOutcome> m_waiting;
  bool m_closed = false;
};

// A TCP listener on 127.0.0.1 with a port that the system picked; accepts without blocking.
struct LoopbackListener {
  host::base::UniqueFd fd;
  uint16_t port = 0;
};
// The system's error text when the listener cannot be opened or its address read.
host::base::Result<LoopbackListener, std::string> open_loopback_listener();

// Serves one accepted connection: reads the request head within `limit`, answers it, and hands a code or
// an error on to `outcomes`. A connection that is not done in time is dropped without an answer.
void serve_callback_connection(host::base::UniqueFd connection, std::string state,
                               std::shared_ptr<OutcomeChannel> outcomes,
                               std::chrono::milliseconds limit = callback_connection_limit);

// What a request head amounts to for an attempt with `state`.
CallbackOutcome judge_callback_request(std::string_view head, std::string_view state);

// What the bytes a connection has sent so far amount to for an attempt with `state`: none while the head may
// still grow (no empty line yet, under the size limit, and the peer has not `ended` its stream or failed a
// read), else the judged request. The listener calls it after every read, with everything received.
std::optional<CallbackOutcome> read_callback_request(std::string_view received, bool ended, std::string_view state);

// The whole HTTP answer: the status line, three headers and the page with the sentence.
std::string callback_answer(std::string_view status, std::string_view sentence);

// The form-decoded value of the first pair named `name` in the query of `address`; none when the address
// does not parse or has no such pair.
std::optional<std::string> query_value(std::string_view address, std::string_view name);

// The form-decoded value of the first pair named `name` in a raw query text.
std::optional<std::string> form_value(std::string_view query, std::string_view name);

}  // namespace velto::sign_ins
