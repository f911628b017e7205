#include "tests/support/fake_host.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <utility>

#include "host/base/socket.h"
#include "host/local_host.h"
#include "host/wire/endpoint.h"
#include "host/wire/frames.h"
#include "tests/support/byte_streams.h"

namespace velto::test {

using host::base::SocketStream;
using host::base::UniqueFd;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

namespace {

constexpr milliseconds step_timeout{5000};
constexpr milliseconds close_wait{5000};

UniqueFd listen_on_loopback(uint16_t& port) {
  UniqueFd fd = UniqueFd::adopt(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return fd;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd.get(), 8) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return UniqueFd{};
  port = ntohs(address.sin_port);
  return fd;
}

}  // namespace

std::string host_mark_bytes() {
  return std::string{host::host_mark.data(), host::host_mark.size()};
}

void write_endpoint_file(const std::filesystem::path& path, uint16_t port, std::string_view token) {
  std::ofstream out{path, std::ios::binary | std::ios::trunc};
  out << host::wire::encode(host::wire::Endpoint{port, std::string{token}});
}

uint16_t unused_loopback_port() {
  uint16_t port = 0;
  // Closing a socket that only listened leaves nothing in TIME_WAIT, and the
  // system hands ephemeral ports out in turn, so the port stays free for the
  // short life of a test.
  UniqueFd fd = listen_on_loopback(port);
  return port;
}

FakeHost::FakeHost(FakeHostScript script, std::string token)
    : m_script{std::move(script)}, m_token{std::move(token)}, m_endpoint_path{m_dir / "host.json"} {
  m_listener = listen_on_loopback(m_port);
  int pipe_fds[2];
  if (!m_listener || ::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "the fake host cannot listen: " << std::strerror(errno);
    return;
  }
  m_wake_read = UniqueFd::adopt(pipe_fds[0]);
  m_wake_write = UniqueFd::adopt(pipe_fds[1]);
  write_endpoint_file(m_endpoint_path, m_port, m_token);
  m_thread = std::thread{[this] { serve(); }};
}

FakeHost::~FakeHost() {
  {
    std::scoped_lock lock{m_mutex};
    m_stopping = true;
    if (m_current >= 0) ::shutdown(m_current, SHUT_RDWR);
  }
  m_changed.notify_all();
  if (m_wake_write) (void)!::write(m_wake_write.get(), "x", 1);
  if (m_thread.joinable()) m_thread.join();
}

std::vector<FakeConnectionLog> FakeHost::wait_for_connections(size_t count) {
  std::unique_lock lock{m_mutex};
  m_changed.wait_for(lock, std::chrono::seconds{10}, [&] { return m_logs.size() >= count; });
  return m_logs;
}

void FakeHost::serve() {
  for (;;) {
    pollfd entries[2] = {{m_listener.get(), POLLIN, 0}, {m_wake_read.get(), POLLIN, 0}};
    int n = ::poll(entries, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || (entries[1].revents & POLLIN) != 0) return;
    UniqueFd connection = UniqueFd::adopt(::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection) continue;
    (void)host::base::set_receive_timeout(connection.get(), step_timeout);
    (void)host::base::set_send_timeout(connection.get(), step_timeout);
    {
      std::scoped_lock lock{m_mutex};
      if (m_stopping) return;
      m_current = connection.get();
    }
    FakeConnectionLog log = play(connection.get());
    {
      std::scoped_lock lock{m_mutex};
      m_current = -1;
      connection.reset();
      m_logs.push_back(std::move(log));
    }
    m_changed.notify_all();
  }
}

bool FakeHost::pause(milliseconds duration) {
  std::unique_lock lock{m_mutex};
  return !m_changed.wait_for(lock, duration, [&] { return m_stopping; });
}

FakeConnectionLog FakeHost::play(int fd) {
  FakeConnectionLog log;
  SocketStream stream{fd};
  auto send = [&](std::string_view bytes) {
    auto sent = host::base::write_all(stream, std::span<const char>{bytes.data(), bytes.size()});
    if (!sent) log.failure = "send: " + sent.error().text();
    return sent.ok();
  };

  for (const FakeHostStep& step : m_script) {
    bool carried_on = std::visit(
        [&](const auto& s) -> bool {
          using S = std::remove_cvref_t<decltype(s)>;
          if constexpr (std::is_same_v<S, fake_host::ExpectToken>) {
            // As the real host: one byte at a time up to the line feed, at
            // most 33 bytes.
            for (size_t i = 0; i <= 32; ++i) {
              char c = 0;
              auto n = stream.read_some({&c, 1});
              if (!n || *n == 0) {
                log.failure = "the token line did not come";
                return false;
              }
              if (c == '\n') return log.token_line == m_token;
              log.token_line.push_back(c);
            }
            log.failure = "the token line is too long";
            return false;
          } else if constexpr (std::is_same_v<S, fake_host::SendBytes>) {
            return send(s.bytes);
          } else if constexpr (std::is_same_v<S, fake_host::SendMark>) {
            return send(host_mark_bytes());
          } else if constexpr (std::is_same_v<S, fake_host::SendHello>) {
            return send(
                frame_bytes(1, fmt::format(R"({{"type":"hello","protocol":{},"oldest":{},"os":"linux"}})",
                                           s.protocol, s.oldest)));
          } else if constexpr (std::is_same_v<S, fake_host::SendJson>) {
            return send(frame_bytes(1, s.json));
          } else if constexpr (std::is_same_v<S, fake_host::SendFrame>) {
            return send(frame_bytes(s.kind, s.payload));
          } else if constexpr (std::is_same_v<S, fake_host::SendOutput>) {
            std::string out;
            (void)host::wire::append_output_frame(out, s.stream, s.seq, s.size, s.last, s.bytes);
            return send(out);
          } else if constexpr (std::is_same_v<S, fake_host::ReadClientFrame>) {
            auto frame = host::wire::read_frame(stream);
            if (!frame || !*frame) {
              log.failure = frame ? "the client closed before a frame" : "read: " + frame.error().text();
              return false;
            }
            log.client_frames.push_back(std::move((*frame)->payload));
            return true;
          } else if constexpr (std::is_same_v<S, fake_host::Pause>) {
            return pause(s.duration);
          } else {
            static_assert(std::is_same_v<S, fake_host::HangUp>);
            return false;
          }
        },
        step);
    if (!carried_on) return log;
  }

  // Played through: stay until the client closes, so that nothing it sends
  // is left unread (which would reset the connection under its feet).
  const auto until = steady_clock::now() + close_wait;
  char sink[4096];
  while (steady_clock::now() < until) {
    auto n = stream.read_some(sink);
    if (!n) break;
    if (*n == 0) {
      log.client_closed = true;
      break;
    }
    log.after_script.append(sink, *n);
  }
  return log;
}

}  // namespace velto::test
