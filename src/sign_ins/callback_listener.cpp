#include "src/sign_ins/callback_listener.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <glib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "host/base/text.h"

namespace velto::sign_ins {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t read_piece = 2048;
constexpr size_t head_limit = 16384;

constexpr std::string_view page_code = "Velto has the sign-in from here. You can close this tab and go back to Velto.";
constexpr std::string_view page_error = "The sign-in was not completed. You can close this tab and try again in Velto.";
constexpr std::string_view page_not_ours = "Nothing here.";

std::string system_error(int error) { return std::strerror(error); }

// Waits until `fd` is ready for `events` or the deadline has passed; false for the deadline.
bool wait_ready(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd entry{fd, events, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(std::min<long long>(left, 60000)));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return true;  // the read or write that follows reports it
  }
}

enum class Written : uint8_t { all, failed, deadline };

// Writes the whole answer.
Written write_answer(int fd, std::string_view bytes, Clock::time_point deadline) {
  while (!bytes.empty()) {
    if (!wait_ready(fd, POLLOUT, deadline)) return Written::deadline;
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (sent <= 0) return Written::failed;
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return Written::all;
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
    } else if (c == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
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
// OutcomeChannel

host::base::Result<std::shared_ptr<OutcomeChannel>, std::string> OutcomeChannel::create() {
  const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return system_error(errno);
  return std::make_shared<OutcomeChannel>(host::base::UniqueFd::adopt(fd));
}

void OutcomeChannel::send(CallbackOutcome outcome) {
  {
    std::unique_lock lock{m_mutex};
    m_room.wait(lock, [&] { return m_closed || !m_waiting; });
    if (m_closed) return;
    m_waiting = std::move(outcome);
  }
  const uint64_t one = 1;
  (void)!::write(m_event.get(), &one, sizeof one);
}

std::optional<CallbackOutcome> OutcomeChannel::take() {
  std::optional<CallbackOutcome> taken;
  {
    std::scoped_lock lock{m_mutex};
    taken.swap(m_waiting);
    uint64_t count = 0;
    (void)!::read(m_event.get(), &count, sizeof count);
  }
  m_room.notify_all();
  return taken;
}

void OutcomeChannel::close() {
  {
    std::scoped_lock lock{m_mutex};
    m_closed = true;
    m_waiting.reset();
  }
  m_room.notify_all();
}

// ---------------------------------------------------------------------------
// The listener and its connections

host::base::Result<LoopbackListener, std::string> open_loopback_listener() {
  auto fd = host::base::UniqueFd::adopt(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return system_error(errno);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return system_error(errno);
  if (::listen(fd.get(), 16) != 0) return system_error(errno);
  socklen_t length = sizeof address;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return system_error(errno);
  return LoopbackListener{std::move(fd), ntohs(address.sin_port)};
}

std::string callback_answer(std::string_view status, std::string_view sentence) {
  const std::string page = fmt::format(
      "<!doctype html><meta charset=\"utf-8\"><title>Velto</title><body style=\"font:16px "
      "system-ui;margin:4rem auto;max-width:30rem;text-align:center\"><p>{}</p></body>",
      sentence);
  return fmt::format(
      "HTTP/1.1 {}\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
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
  GUri* uri = g_uri_parse(rest.c_str(), static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_PARSE_RELAXED),
                          nullptr);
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

std::optional<CallbackOutcome> read_callback_request(std::string_view received, bool ended, std::string_view state) {
  // The empty line is looked for in everything received: it may be split across two reads.
  if (!ended && received.find("\r\n\r\n") == std::string_view::npos && received.size() < head_limit) return std::nullopt;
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
  if (auto description = query_value(address, "error_description")) return callback::Error{std::move(*description)};
  if (auto error = query_value(address, "error")) return callback::Error{std::move(*error)};
  return callback::NotOurs{};
}

void serve_callback_connection(host::base::UniqueFd connection, std::string state,
                               std::shared_ptr<OutcomeChannel> outcomes, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  std::string head;
  char buffer[read_piece];
  std::optional<CallbackOutcome> judged;
  while (!(judged = read_callback_request(head, false, state))) {
    if (!wait_ready(connection.get(), POLLIN, deadline)) return;
    const ssize_t got = ::recv(connection.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    // The peer's end or a failed read: judged on what has arrived.
    if (got <= 0) {
      judged = read_callback_request(head, true, state);
      break;
    }
    head.append(buffer, static_cast<size_t>(got));
  }
  CallbackOutcome outcome = std::move(*judged);
  std::string answer;
  if (std::holds_alternative<callback::Code>(outcome)) {
    answer = callback_answer("200 OK", page_code);
  } else if (std::holds_alternative<callback::Error>(outcome)) {
    answer = callback_answer("200 OK", page_error);
  } else {
    answer = callback_answer("404 Not Found", page_not_ours);
  }
  switch (write_answer(connection.get(), answer, deadline)) {
    case Written::all: {
      ::shutdown(connection.get(), SHUT_WR);
      // What the browser sent beyond the head would make closing reset the connection, and a reset can
      // take the page with it; what has already arrived is read away first.
      char ignored[read_piece];
      for (size_t drained = 0; drained < 4 * head_limit;) {
        const ssize_t got = ::recv(connection.get(), ignored, sizeof ignored, MSG_DONTWAIT);
        if (got <= 0) break;
        drained += static_cast<size_t>(got);
      }
      break;
    }
    case Written::failed:
      break;
    case Written::deadline:
      return;
  }
  connection = host::base::UniqueFd{};
  if (!std::holds_alternative<callback::NotOurs>(outcome)) outcomes->send(std::move(outcome));
}

}  // namespace velto::sign_ins
