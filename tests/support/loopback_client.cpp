/*
 * Speaks the client's side of the host's protocol over one socket and turns the answers into
 * values a test can check. The sending methods end in send_raw, the JSON ones by way of
 * send_frame. Each reading method builds a short-lived DeadlineReader on the same socket, so one
 * deadline covers the whole call however many reads it takes. Events that reply_to meets while it
 * looks for its reply wait in m_kept_events until next_event hands them out.
 */
#include "tests/support/loopback_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "host/base/socket.h"
#include "host/wire/codec.h"
#include "host/wire/frames.h"

namespace velto::test {

namespace base = host::base;

namespace {

// Reads a socket, waiting at most until the deadline for each read.
class DeadlineReader final : public base::ByteReader {
 public:
  DeadlineReader(int fd, Clock::time_point deadline) : m_fd{fd}, m_deadline{deadline} {}
  base::IoResult<size_t> read_some(std::span<char> buffer) override {
    for (;;) {
      // The cast drops the fraction, so the wait is rounded up by one below; without that, the
      // last part of a millisecond would be spent in polls that return at once. With 2.7 ms left,
      // left is 2 and poll waits up to 3 ms. The error comes once the deadline is at least a whole
      // millisecond past.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - Clock::now());
      if (left < 0ms) return base::IoError::timed_out("the host did not answer in time");
      pollfd ready{m_fd, POLLIN, 0};
      int polled = ::poll(&ready, 1, static_cast<int>(left.count()) + 1);
      if (polled < 0 && errno == EINTR) continue;
      if (polled < 0) return base::IoError::from_errno(errno, "poll");
      // A poll that ran out is not yet an error: the check at the top of the loop alone decides
      // that time is up.
      if (polled == 0) continue;
      ssize_t n = ::recv(m_fd, buffer.data(), buffer.size(), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return base::IoError::from_errno(errno, "recv");
      // Zero here means that the host closed its side; the callers in this class take it as the
      // end of the stream.
      return static_cast<size_t>(n);
    }
  }

 private:
  // Borrowed: the client's m_socket owns the descriptor and must outlive the reader.
  int m_fd;
  Clock::time_point m_deadline;
};

std::string hello_json(bool velto, const std::optional<std::string>& name, uint32_t protocol, uint32_t oldest) {
  wire::client_json::Hello hello;
  hello.protocol = protocol;
  hello.oldest = oldest;
  hello.machine_name = name;
  hello.velto = velto;
  return wire::encode(wire::ClientJson{hello});
}

}  // namespace

LoopbackClient LoopbackClient::unconnected() {
  // Close-on-exec keeps the descriptor out of programs the test starts; a copy held there would
  // keep the connection open after close().
  base::UniqueFd socket = base::UniqueFd::adopt(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  EXPECT_TRUE(socket) << "socket: " << errno;
  return LoopbackClient{std::move(socket)};
}

void LoopbackClient::connect_to(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  int connected = ::connect(m_socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  EXPECT_EQ(connected, 0) << "connect: " << errno;
}

LoopbackClient LoopbackClient::connect(uint16_t port) {
  LoopbackClient client = unconnected();
  client.connect_to(port);
  return client;
}

// The steps follow the greeting's order: token line, mark, the host's hello, then the client's.
// The checks are EXPECTs because an ASSERT needs a function that returns void, so a client comes
// back even after a failed greeting, with the failure recorded.
LoopbackClient LoopbackClient::greeted(uint16_t port, std::string_view token, bool velto,
                                       std::optional<std::string> name) {
  LoopbackClient client = connect(port);
  client.send_raw(std::string{token} + "\n");
  // The length is given outright: one byte, the ten of VELTO-HOST, and one more make 12.
  EXPECT_EQ(client.read_bytes(12), std::string("\x02VELTO-HOST\x03", 12));
  auto hello = client.next_message();
  EXPECT_TRUE(hello && std::holds_alternative<wire::HostJson>(*hello) &&
              std::holds_alternative<wire::host_json::Hello>(std::get<wire::HostJson>(*hello)))
      << "the host did not say hello";
  client.send_hello(velto, std::move(name));
  return client;
}

void LoopbackClient::send_raw(std::string_view bytes) {
  base::SocketStream stream{m_socket.get()};
  auto written = base::write_all(stream, bytes);
  EXPECT_TRUE(written) << written.error().text();
}

void LoopbackClient::send_frame(std::string_view json) {
  std::string frame;
  auto appended = wire::append_json_frame(frame, json);
  // A frame that cannot be built fails the test and leaves this function before a byte is sent;
  // the caller still goes on.
  ASSERT_TRUE(appended);
  send_raw(frame);
}

void LoopbackClient::send_hello(bool velto, std::optional<std::string> name, uint32_t protocol, uint32_t oldest) {
  send_frame(hello_json(velto, name, protocol, oldest));
}

void LoopbackClient::send_request(uint64_t id, std::string_view request_json) {
  // The request is spliced in unescaped, so it must be a complete JSON value: id 7 with {"a":1}
  // gives {"type":"request","id":7,"request":{"a":1}}.
  send_frame(R"({"type":"request","id":)" + std::to_string(id) + R"(,"request":)" + std::string{request_json} + "}");
}

void LoopbackClient::send_post(std::string_view request_json) {
  send_frame(R"({"type":"post","request":)" + std::string{request_json} + "}");
}

std::string LoopbackClient::read_bytes(size_t count, Clock::time_point deadline) {
  DeadlineReader reader{m_socket.get(), deadline};
  std::string bytes;
  char buffer[4096];
  while (bytes.size() < count) {
    // Never asks for more than is still missing, so that bytes of the next message stay in the
    // socket: with 5 of 12 bytes read, it asks for at most 7.
    auto n = reader.read_some(std::span<char>{buffer, std::min(sizeof buffer, count - bytes.size())});
    if (!n || *n == 0) break;
    bytes.append(buffer, *n);
  }
  return bytes;
}

std::optional<std::string> LoopbackClient::wait_for_close(Clock::time_point deadline) {
  DeadlineReader reader{m_socket.get(), deadline};
  std::string bytes;
  char buffer[4096];
  for (;;) {
    auto n = reader.read_some(buffer);
    if (!n) {
      // Bytes that came before a timeout are dropped, since the answer is then only that the host
      // did not close.
      if (n.error().kind == base::IoErrorKind::timed_out) return std::nullopt;
      return bytes;  // a reset counts as closed
    }
    if (*n == 0) return bytes;
    bytes.append(buffer, *n);
  }
}

std::optional<wire::HostMessage> LoopbackClient::next_message(Clock::time_point deadline) {
  DeadlineReader reader{m_socket.get(), deadline};
  auto message = wire::read_host_message(reader);
  // The outer test catches a read error or the deadline, the inner one a stream that ended;
  // callers cannot tell them apart.
  if (!message || !*message) return std::nullopt;
  return std::move(**message);
}

std::optional<wire::ReplyResult> LoopbackClient::reply_to(uint64_t id, Clock::time_point deadline) {
  for (;;) {
    auto message = next_message(deadline);
    if (!message) return std::nullopt;
    auto* json = std::get_if<wire::HostJson>(&*message);
    if (!json) continue;
    // A reply with another id matches neither test and is dropped, so replies must be awaited in
    // the order they arrive.
    if (auto* reply = std::get_if<wire::host_json::Reply>(json); reply && reply->id == id) return reply->reply;
    if (auto* event = std::get_if<wire::host_json::EventMessage>(json)) m_kept_events.push_back(event->event);
  }
}

std::optional<wire::Event> LoopbackClient::next_event(Clock::time_point deadline) {
  // Kept events go out oldest first and without a look at the deadline, even one that has passed.
  if (!m_kept_events.empty()) {
    wire::Event event = std::move(m_kept_events.front());
    m_kept_events.erase(m_kept_events.begin());
    return event;
  }
  for (;;) {
    auto message = next_message(deadline);
    if (!message) return std::nullopt;
    auto* json = std::get_if<wire::HostJson>(&*message);
    if (!json) continue;
    if (auto* event = std::get_if<wire::host_json::EventMessage>(json)) return event->event;
  }
}

}  // namespace velto::test
