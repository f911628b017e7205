#include "src/tests/sign_ins/token_server.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "src/sign_ins/callback_listener.h"

namespace velto::test {
namespace {

using Clock = std::chrono::steady_clock;

bool readable(int fd, Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return false;
  pollfd entry{fd, POLLIN, 0};
  return ::poll(&entry, 1, static_cast<int>(left)) > 0;
}

}  // namespace

TokenServer::TokenServer() {
  auto listener = sign_ins::open_loopback_listener();
  if (listener) {
    m_port = listener->port;
    m_listener = std::move(listener->fd);
  }
  m_wake = host::base::UniqueFd::adopt(::eventfd(0, EFD_CLOEXEC));
  m_thread = std::thread{[this] { serve(); }};
}

TokenServer::~TokenServer() {
  const uint64_t one = 1;
  (void)!::write(m_wake.get(), &one, sizeof one);
  m_thread.join();
}

void TokenServer::answer(long status, std::string body, std::string content_type,
                         std::chrono::milliseconds pause) {
  std::scoped_lock lock{m_mutex};
  m_status = status;
  m_body = std::move(body);
  m_content_type = std::move(content_type);
  m_pause = pause;
  m_without_end = false;
}

void TokenServer::answer_without_end(long status, std::string body) {
  std::scoped_lock lock{m_mutex};
  m_status = status;
  m_body = std::move(body);
  m_content_type = "application/json";
  m_pause = std::chrono::milliseconds{0};
  m_without_end = true;
}

std::vector<TokenServerRequest> TokenServer::requests() const {
  std::scoped_lock lock{m_mutex};
  return m_requests;
}

void TokenServer::serve() {
  for (;;) {
    pollfd fds[2] = {{m_listener.get(), POLLIN, 0}, {m_wake.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) return;
    const int fd = ::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    auto connection = host::base::UniqueFd::adopt(fd);
    serve_one(connection.get());
  }
}

void TokenServer::serve_one(int fd) {
  const auto deadline = Clock::now() + std::chrono::seconds{5};
  std::string data;
  char buffer[4096];
  size_t body_start = std::string::npos;
  size_t length = 0;
  for (;;) {
    if (body_start == std::string::npos) {
      const size_t end = data.find("\r\n\r\n");
      if (end != std::string::npos) {
        body_start = end + 4;
        const size_t at = data.find("Content-Length: ");
        if (at != std::string::npos && at < end) length = std::strtoul(data.c_str() + at + 16, nullptr, 10);
      }
    }
    if (body_start != std::string::npos && data.size() >= body_start + length) break;
    if (!readable(fd, deadline)) return;
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) return;
    data.append(buffer, static_cast<size_t>(got));
  }
  long status = 0;
  std::string body;
  std::string type;
  std::chrono::milliseconds pause{};
  bool without_end = false;
  {
    std::scoped_lock lock{m_mutex};
    m_requests.push_back({data.substr(0, body_start), data.substr(body_start, length)});
    status = m_status;
    body = m_body;
    type = m_content_type;
    pause = m_pause;
    without_end = m_without_end;
  }
  // The pause ends early when the server goes, or when the client hangs up.
  if (pause.count() > 0) {
    pollfd fds[2] = {{m_wake.get(), POLLIN, 0}, {fd, POLLIN, 0}};
    (void)::poll(fds, 2, static_cast<int>(pause.count()));
  }
  if (without_end) {
    const std::string head = fmt::format(
        "HTTP/1.1 {} Whatever\r\nContent-Type: {}\r\nConnection: close\r\n\r\n{}", status, type, body);
    if (::send(fd, head.data(), head.size(), MSG_NOSIGNAL) < 0) return;
    const std::string filler(64 * 1024, 'a');
    const auto stop = Clock::now() + std::chrono::seconds{60};
    for (size_t sent = 0; sent < (size_t{256} << 20) && Clock::now() < stop; sent += filler.size()) {
      pollfd fds[2] = {{m_wake.get(), POLLIN, 0}, {fd, POLLOUT, 0}};
      if (::poll(fds, 2, 1000) < 0 || fds[0].revents) return;
      if (!(fds[1].revents & POLLOUT)) continue;
      if (::send(fd, filler.data(), filler.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno != EAGAIN)
        return;
    }
    return;
  }
  const std::string answer = fmt::format(
      "HTTP/1.1 {} Whatever\r\nContent-Type: {}\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}", status,
      type, body.size(), body);
  (void)!::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
}

host::base::Result<sign_ins::HttpAnswer, std::string> RedirectingClient::post(
    const sign_ins::HttpPost& request) {
  sign_ins::HttpPost local = request;
  const size_t scheme = local.url.find("://");
  const size_t path = scheme == std::string::npos ? std::string::npos : local.url.find('/', scheme + 3);
  local.url = "http://127.0.0.1:" + std::to_string(m_port) +
              (path == std::string::npos ? "/" : local.url.substr(path));
  return m_curl->post(local);
}

host::base::UniqueFd connect_loopback(uint16_t port) {
  auto fd = host::base::UniqueFd::adopt(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return {};
  return fd;
}

std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view body) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!body.empty()) {
    const size_t end = body.find('&');
    std::string_view pair = body.substr(0, end);
    body = end == std::string_view::npos ? std::string_view{} : body.substr(end + 1);
    const size_t equals = pair.find('=');
    const std::string name{pair.substr(0, equals)};
    pairs.emplace_back(name, sign_ins::form_value(pair, name).value_or(""));
  }
  return pairs;
}

}  // namespace velto::test
