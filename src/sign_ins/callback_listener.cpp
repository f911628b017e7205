#include "src/sign_ins/callback_listener.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <glib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "host/base/text.h"

namespace velto::sign_ins {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t read_piece = 2048;
constexpr size_t head_limit = 16384;

constexpr std::string_view page_code =
    "Velto has the sign-in from here. You can close this tab and go back to Velto.";
constexpr std::string_view page_error =
    "The sign-in was not completed. You can close this tab and try again in Velto.";
constexpr std::string_view page_not_ours = "Nothing here.";

std::string system_error(int error) {
  return std::strerror(error);
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "+" as a space, escapes decoded (a "%" without two hex digits stays as it is), invalid UTF-8 replaced.
std::string form_decode(std::string_view text) {
  std::string bytes;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      bytes += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 &&
               hex_digit(text[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
      i += 2;
    } else {
      bytes += c;
    }
  }
  return host::base::lossy_utf8(bytes);
}

}  // namespace

// ---------------------------------------------------------------------------
// The listener and its connections

host::base::Result<LoopbackListener, std::string> open_loopback_listener() {
  auto fd = host::base::UniqueFd::adopt(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return system_error(errno);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    return system_error(errno);
  if (::listen(fd.get(), 16) != 0) return system_error(errno);
  socklen_t length = sizeof address;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return system_error(errno);
  return LoopbackListener{std::move(fd), ntohs(address.sin_port)};
}

std::string callback_answer(std::string_view status, std::string_view sentence) {
  const std::string page = fmt::format(
      "<!doctype html><meta charset=\"utf-8\"><title>Velto</title><body style=\"font:16px "
      "system-ui;margin:4rem auto;max-width:30rem;text-align:center\"><p>{}</p></body>",
      sentence);
  return fmt::format(
      "HTTP/1.1 {}\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\nConnection: "
      "close\r\n\r\n{}",
      status, page.size(), page);
}

std::optional<std::string> form_value(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    const size_t end = query.find('&');
    std::string_view pair = query.substr(0, end);
    query = end == std::string_view::npos ? std::string_view{} : query.substr(end + 1);
    if (pair.empty()) continue;
    const size_t equals = pair.find('=');
    const std::string key = form_decode(pair.substr(0, equals));
    if (key != name) continue;
    return equals == std::string_view::npos ? std::string{} : form_decode(pair.substr(equals + 1));
  }
  return std::nullopt;
}

namespace {

// The raw query of an address that parses, "" without one; none when the address does not parse. Escapes
// in the query and fragment are not judged here: the form decoding keeps a "%" that starts none.
std::optional<std::string> query_of(std::string_view address) {
  std::string_view before_fragment = address.substr(0, address.find('#'));
  const size_t mark = before_fragment.find('?');
  const std::string rest{before_fragment.substr(0, mark)};
  if (rest.find('\0') != std::string::npos) return std::nullopt;
  GUri* uri = g_uri_parse(rest.c_str(),
                          static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_PARSE_RELAXED), nullptr);
  if (uri == nullptr) return std::nullopt;
  g_uri_unref(uri);
  if (mark == std::string_view::npos) return std::string{};
  return std::string{before_fragment.substr(mark + 1)};
}

}  // namespace

std::optional<std::string> query_value(std::string_view address, std::string_view name) {
  auto query = query_of(address);
  if (!query) return std::nullopt;
  return form_value(*query, name);
}

std::optional<CallbackOutcome> read_callback_request(std::string_view received, bool ended,
                                                     std::string_view state) {
  // The empty line is looked for in everything received: it may be split across two reads.
  if (!ended && received.find("\r\n\r\n") == std::string_view::npos && received.size() < head_limit)
    return std::nullopt;
  return judge_callback_request(received, state);
}

CallbackOutcome judge_callback_request(std::string_view head, std::string_view state) {
  const std::string text = host::base::lossy_utf8(head);
  // The target is the second word; the method, the version and the headers are not looked at.
  std::vector<std::string> words;
  std::string word;
  for (const char* at = text.c_str(); *at && words.size() < 2; at = g_utf8_next_char(at)) {
    const gunichar c = g_utf8_get_char(at);
    if (g_unichar_isspace(c) || c == 0x85 || c == 0x1680 || (c >= 0x2000 && c <= 0x200a) || c == 0x2028 ||
        c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word.append(at, static_cast<size_t>(g_utf8_next_char(at) - at));
    }
  }
  if (!word.empty() && words.size() < 2) words.push_back(std::move(word));
  const std::string target = words.size() >= 2 ? words[1] : "/";
  const std::string address = "http://127.0.0.1" + target;
  if (!query_of(address)) return callback::NotOurs{};
  auto given_state = query_value(address, "state");
  if (!given_state || *given_state != state) return callback::NotOurs{};
  if (auto code = query_value(address, "code")) return callback::Code{std::move(*code)};
  if (auto description = query_value(address, "error_description"))
    return callback::Error{std::move(*description)};
  if (auto error = query_value(address, "error")) return callback::Error{std::move(*error)};
  return callback::NotOurs{};
}

// ---------------------------------------------------------------------------
// The server of the connections

namespace {

std::string answer_for(const CallbackOutcome& outcome) {
  if (std::holds_alternative<callback::Code>(outcome)) return callback_answer("200 OK", page_code);
  if (std::holds_alternative<callback::Error>(outcome)) return callback_answer("200 OK", page_error);
  return callback_answer("404 Not Found", page_not_ours);
}

}  // namespace

struct CallbackServer::Connection {
  host::base::UniqueFd fd;
  Clock::time_point deadline;
  std::string received;  // the request head so far; never more than the head limit and one read
  std::optional<CallbackOutcome> outcome;
  std::string answer;  // once the request is judged
  size_t sent = 0;

  bool answering() const { return outcome.has_value(); }
  bool idle() const { return !answering() && received.empty(); }
};

CallbackServer::CallbackServer(LoopbackListener listener, std::string state, CallbackLimits limits)
    : m_listener{std::move(listener)}, m_state{std::move(state)}, m_limits{limits} {
  if (m_limits.most_connections == 0) m_limits.most_connections = 1;
}

CallbackServer::~CallbackServer() = default;

void CallbackServer::add_poll_entries(std::vector<pollfd>& entries) const {
  entries.push_back(pollfd{m_listener.fd.get(), POLLIN, 0});
  for (const auto& connection : m_connections)
    entries.push_back(
        pollfd{connection->fd.get(), static_cast<short>(connection->answering() ? POLLOUT : POLLIN), 0});
}

int CallbackServer::poll_timeout(int most) const {
  const auto now = Clock::now();
  long long wait = std::max(most, 0);
  for (const auto& connection : m_connections) {
    const long long left = std::chrono::ceil<std::chrono::milliseconds>(connection->deadline - now).count();
    wait = std::min(wait, std::max(left, 0LL));
  }
  return static_cast<int>(wait);
}

CallbackServer::Step CallbackServer::read_from(Connection& connection) {
  char buffer[read_piece];
  // Ends within a few rounds: the head is judged once it reaches its limit.
  for (;;) {
    const ssize_t got = ::recv(connection.fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Step::waiting;
    std::optional<CallbackOutcome> judged;
    if (got > 0) {
      connection.received.append(buffer, static_cast<size_t>(got));
      judged = read_callback_request(connection.received, false, m_state);
    } else {
      // The peer's end or a failed read: judged on what has arrived.
      judged = read_callback_request(connection.received, true, m_state);
    }
    if (!judged) continue;
    connection.answer = answer_for(*judged);
    connection.outcome = std::move(judged);
    connection.received = std::string{};
    return write_to(connection);
  }
}

CallbackServer::Step CallbackServer::write_to(Connection& connection) {
  while (connection.sent < connection.answer.size()) {
    const ssize_t sent = ::send(connection.fd.get(), connection.answer.data() + connection.sent,
                                connection.answer.size() - connection.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Step::waiting;
    // A failed write drops the connection; what it brought still counts.
    if (sent <= 0) return Step::done;
    connection.sent += static_cast<size_t>(sent);
  }
  ::shutdown(connection.fd.get(), SHUT_WR);
  // What the browser sent beyond the head would make closing reset the connection, and a reset can take the
  // page with it; what has already arrived is read away first.
  char ignored[read_piece];
  for (size_t drained = 0; drained < 4 * head_limit;) {
    const ssize_t got = ::recv(connection.fd.get(), ignored, sizeof ignored, MSG_DONTWAIT);
    if (got <= 0) break;
    drained += static_cast<size_t>(got);
  }
  return Step::done;
}

void CallbackServer::make_room() {
  if (m_connections.size() < m_limits.most_connections) return;
  // The oldest connection that has sent nothing gives way; failing that the oldest that is still reading,
  // and only then the oldest of all.
  auto victim =
      std::find_if(m_connections.begin(), m_connections.end(), [](const auto& c) { return c->idle(); });
  if (victim == m_connections.end())
    victim = std::find_if(m_connections.begin(), m_connections.end(),
                          [](const auto& c) { return !c->answering(); });
  if (victim == m_connections.end()) victim = m_connections.begin();
  m_connections.erase(victim);
}

host::base::Result<void, std::string> CallbackServer::accept_waiting() {
  // At most a full set per round, so that each connection is read at least once before it can give way.
  for (size_t taken = 0; taken < m_limits.most_connections; ++taken) {
    const int accepted = ::accept4(m_listener.fd.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (accepted < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      // A browser that gave up on a connection before it was taken does not end the sign-in.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return system_error(errno);
    }
    make_room();
    auto connection = std::make_unique<Connection>();
    connection->fd = host::base::UniqueFd::adopt(accepted);
    connection->deadline = Clock::now() + m_limits.per_connection;
    m_connections.push_back(std::move(connection));
  }
  return host::base::Result<void, std::string>::success();
}

host::base::Result<std::optional<CallbackOutcome>, std::string> CallbackServer::serve(
    std::span<const pollfd> entries) {
  const auto now = Clock::now();
  std::optional<CallbackOutcome> settled;
  // entries[0] is the listener; entries[1 + i] the connection i as it was when they were made.
  const size_t listed = entries.empty() ? 0 : std::min(entries.size() - 1, m_connections.size());
  for (size_t i = 0; i < listed; ++i) {
    Connection& connection = *m_connections[i];
    const pollfd& entry = entries[1 + i];
    Step step = Step::waiting;
    if (entry.fd == connection.fd.get() && entry.revents != 0)
      step = connection.answering() ? write_to(connection) : read_from(connection);
    if (step == Step::waiting && now >= connection.deadline) step = Step::dropped;
    if (step == Step::waiting) continue;
    if (step == Step::done && !settled && !std::holds_alternative<callback::NotOurs>(*connection.outcome))
      settled = std::move(connection.outcome);
    m_connections[i].reset();
  }
  std::erase(m_connections, nullptr);
  if (settled) return settled;
  if (!entries.empty() && entries[0].revents != 0) {
    if (auto accepted = accept_waiting(); !accepted) return std::move(accepted).error();
  }
  return std::optional<CallbackOutcome>{};
}

}  // namespace velto::sign_ins
