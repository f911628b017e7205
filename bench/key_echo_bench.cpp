// How long a key press takes from the window's side of the host connection to
// the echo coming back, without the window: the application's connection (its
// writer and reader threads), the host (request handling, PTY input, output
// pump, client queue and writer) over TCP on 127.0.0.1, and the terminal. Beside
// it the same key written straight to a pseudo-terminal and its echo read back,
// which is all a native terminal does. Two programs echo: the terminal itself
// (a `cat` with line editing off, which the kernel echoes for at once) and bash's
// line editor (a process that wakes up to echo).
//
// Run: build-release/velto_bench --benchmark_filter=KeyEcho
// Prints p50 and p99 of each road in microseconds.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "host/base/log.h"
#include "host/host_core.h"
#include "host/pty.h"
#include "host/server.h"
#include "src/host_links/connection_threads.h"
#include "src/host_links/host_connection.h"

namespace {

using namespace velto;
namespace fs = std::filesystem;
namespace wire = host::wire;
using Clock = std::chrono::steady_clock;

constexpr int k_keys = 400;
constexpr wire::TerminalSize k_size{100, 30};

// What echoes: the kernel (a cat that reads every byte) or bash's line editor. Each key is taken back again
// (BackSpace), so that the line never grows.
struct Echoer {
  std::string path;
  std::vector<std::string> args;
};

Echoer echoer(int which) {
  if (which == 0) return {"/bin/sh", {"-c", "stty -icanon; exec cat >/dev/null"}};
  return {"/bin/bash", {"--norc", "--noprofile", "-i"}};
}

void report(benchmark::State& state, std::vector<double> micros) {
  std::sort(micros.begin(), micros.end());
  if (micros.empty()) return;
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

// ---------------------------------------------------------------------------
// Straight to the pseudo-terminal

// Reads until `want` bytes came, or 5 s passed.
bool read_bytes(int fd, size_t want) {
  char buffer[4096];
  size_t got = 0;
  while (got < want) {
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, 5000) <= 0) return false;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

// Reads whatever comes until nothing did for `quiet`.
void drain(int fd, std::chrono::milliseconds quiet) {
  char buffer[4096];
  for (;;) {
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(quiet.count())) <= 0) return;
    if (::read(fd, buffer, sizeof buffer) <= 0) return;
  }
}

void KeyEcho_DirectPty(benchmark::State& state) {
  const Echoer program = echoer(static_cast<int>(state.range(0)));
  std::vector<double> micros;
  for (auto _ : state) {
    auto pair = host::open_pty(k_size.cols, k_size.rows);
    if (!pair) return state.SkipWithError("no PTY");
    auto child = host::spawn_on_pty(
        *pair, host::PtyCommand{program.path, program.args, host::pty_base_environment(), std::nullopt});
    if (!child) return state.SkipWithError("no program");
    pair->slave.reset();
    const int master = pair->master.get();
    drain(master, std::chrono::milliseconds{300});
    for (int i = 0; i < k_keys; ++i) {
      const std::string_view key = i % 2 == 0 ? "x" : "\x7f";
      const auto sent = Clock::now();
      if (!host::write_pty(master, key) || !read_bytes(master, 1)) return state.SkipWithError("no echo");
      micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
      drain(master, std::chrono::milliseconds{2});
    }
    state.SetIterationTime(1);
    { host::base::ChildProcess gone = std::move(child).value(); }
  }
  report(state, std::move(micros));
}
BENCHMARK(KeyEcho_DirectPty)->Arg(0)->Arg(1)->ArgName("bash")->UseManualTime()->Iterations(1);

// ---------------------------------------------------------------------------
// Through the application's host connection and the host

// Counts the output that reaches the application, and wakes who waits for more.
class CountingSink final : public host_links::HostEventSink {
 public:
  void on_host_event(wire::Event, const host_links::HostConnectionPtr&) override {}
  void forward_pty_output(const wire::OutputFrame& output) override {
    {
      std::scoped_lock lock{m_mutex};
      m_bytes += output.data().size();
      m_last_seq = output.seq;
    }
    m_more.notify_all();
  }
  uint64_t bytes() {
    std::scoped_lock lock{m_mutex};
    return m_bytes;
  }
  uint32_t last_seq() {
    std::scoped_lock lock{m_mutex};
    return m_last_seq;
  }
  // Waits until more than `seen` bytes came; false after 5 s.
  bool wait_past(uint64_t seen) {
    std::unique_lock lock{m_mutex};
    return m_more.wait_for(lock, std::chrono::seconds{5}, [&] { return m_bytes > seen; });
  }
  // Waits until nothing came for `quiet`.
  void wait_quiet(std::chrono::milliseconds quiet) {
    std::unique_lock lock{m_mutex};
    for (uint64_t seen = m_bytes;; seen = m_bytes)
      if (!m_more.wait_for(lock, quiet, [&] { return m_bytes > seen; })) return;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_more;
  uint64_t m_bytes = 0;
  uint32_t m_last_seq = 0;
};

std::optional<host::base::UniqueFd> dial(uint16_t port) {
  auto socket = host::base::UniqueFd::adopt(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    return std::nullopt;
  int one = 1;
  ::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return socket;
}

void KeyEcho_ThroughHost(benchmark::State& state) {
  host::base::log::set_level(spdlog::level::warn);
  const Echoer program = echoer(static_cast<int>(state.range(0)));
  const fs::path home = fs::temp_directory_path() / ("velto-key-bench-home-" + std::to_string(::getpid()));
  host::HostConfig config;
  config.home_dir = home;
  config.endpoint_path = home / "host.json";
  config.token = "0123456789abcdef0123456789abcdef";
  auto core = std::make_shared<host::HostCore>(config);
  auto listener = host::open_listener();
  if (!listener) return state.SkipWithError("no listener");
  auto server = host::HostServer::start(std::move(listener).value(), core);
  if (!server) return state.SkipWithError("no server");

  std::vector<double> micros;
  int round = 0;
  for (auto _ : state) {
    auto socket = dial((*server)->port());
    if (!socket) return state.SkipWithError("no connection");
    const std::string token_line = config.token + "\n";
    if (::send(socket->get(), token_line.data(), token_line.size(), MSG_NOSIGNAL) < 0)
      return state.SkipWithError("no token");
    auto io = host_links::socket_connection_io(std::move(*socket));
    if (!io) return state.SkipWithError("no transport");
    io->reader = host_links::buffered_reader(std::move(io->reader));
    if (!host_links::read_host_mark(*io->reader) ||
        !host_links::read_and_check_host_hello(*io->reader, std::nullopt) ||
        !host_links::send_application_hello(*io->writer))
      return state.SkipWithError("no greeting");
    auto sink = std::make_shared<CountingSink>();
    host_links::ConnectionThreads threads;
    auto connection = threads.start(std::move(io).value(), sink, nullptr, 1);

    const std::string id = "key-bench-" + std::to_string(++round);
    wire::ShellProfile profile;
    profile.path = program.path;
    profile.args = program.args;
    profile.enable_shell_integration = false;
    profile.inject_velto_cli = false;
    auto spawned = connection->ask(
        wire::Request{wire::request::PtySpawn{wire::SpawnOptions{id, k_size, profile, "1"}, "w", 1}});
    if (!spawned) return state.SkipWithError("no spawn");
    sink->wait_quiet(std::chrono::milliseconds{300});
    for (int i = 0; i < k_keys; ++i) {
      const std::string key = i % 2 == 0 ? "x" : "\x7f";
      const uint64_t seen = sink->bytes();
      const auto sent = Clock::now();
      if (!connection->post(wire::Request{wire::request::PtyWrite{id, key}}) || !sink->wait_past(seen))
        return state.SkipWithError("no echo");
      micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
      sink->wait_quiet(std::chrono::milliseconds{2});
      // As a window does, once it has drawn what came.
      (void)connection->post(wire::Request{wire::request::PtyAck{id, 1, sink->last_seq()}});
    }
    state.SetIterationTime(1);
    (void)connection->ask(wire::Request{wire::request::PtyKill{id}});
    connection->close();
  }
  report(state, std::move(micros));
  server->reset();
  core->departure_threads.join_all();
  fs::remove_all(home);
}
BENCHMARK(KeyEcho_ThroughHost)->Arg(0)->Arg(1)->ArgName("bash")->UseManualTime()->Iterations(1);

}  // namespace
