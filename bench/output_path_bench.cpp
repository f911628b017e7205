// Throughput of the terminal output path: a shell prints a large file, once
// read straight from its pseudo-terminal (the limit any host can reach) and
// once through the whole host (output pump, kept output, interpreter, client
// queue and writer, TCP on 127.0.0.1) to a client that acknowledges every
// frame as it reads it, as a window does. Both run in one program so that the
// two figures and their ratio come from the same machine and moment.
//
// Also reports what one terminal holds once its kept output is full.
//
// Run: build-release/velto_bench --benchmark_filter=OutputPath
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/base/log.h"
#include "host/base/socket.h"
#include "host/base/unique_fd.h"
#include "host/host_core.h"
#include "host/kept_output.h"
#include "host/output_pump.h"
#include "host/pty.h"
#include "host/server.h"
#include "host/terminal_sequences.h"
#include "host/wire/frames.h"
#include "host/wire/greetings.h"

namespace {

using namespace velto::host;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr size_t k_file_size = 256ull * 1024 * 1024;
constexpr std::string_view k_end_mark = "__velto_bench_end__";
constexpr wire::TerminalSize k_size{200, 50};

// A text file of terminal-like lines (a log, a build), made once.
const fs::path& big_file() {
  static const fs::path s_path = [] {
    fs::path path = fs::temp_directory_path() / ("velto-output-bench-" + std::to_string(::getpid()) + ".txt");
    std::ofstream out{path, std::ios::binary};
    std::string line;
    for (size_t written = 0, n = 0; written < k_file_size; written += line.size(), ++n) {
      line = "[" + std::to_string(n) + "] compiling src/module_" + std::to_string(n % 977) +
             ".cpp -O2 -Wall -Wextra ......................................... ok\n";
      out << line;
    }
    std::atexit([] {
      fs::remove(fs::temp_directory_path() / ("velto-output-bench-" + std::to_string(::getpid()) + ".txt"));
    });
    return path;
  }();
  return s_path;
}

// The shell waits for a line, prints the file and an end mark, then idles
// until it is killed, so that the end of the output is seen before the end of
// the terminal and the spawn is not timed.
std::vector<std::string> shell_args() {
  return {"-c", "read x; cat '" + big_file().string() + "'; printf '" + std::string{k_end_mark} +
                    "'; exec sleep 600"};
}

// Throughputs of the two roads in bytes per second, for the ratio reported
// after both have run.
double s_direct_rate = 0;
double s_host_rate = 0;

// Watches a stream for the end mark, also when a read splits it.
class EndWatch {
 public:
  bool saw_end(std::string_view bytes) {
    m_tail.append(bytes.substr(bytes.size() > 64 ? bytes.size() - 64 : 0));
    const bool found = m_tail.find(k_end_mark) != std::string::npos;
    if (m_tail.size() > 64) m_tail.erase(0, m_tail.size() - 64);
    return found;
  }

 private:
  std::string m_tail;
};

// ---------------------------------------------------------------------------
// Straight from the pseudo-terminal

void OutputPath_DirectPtyRead(benchmark::State& state) {
  PtyCommand command{"/bin/sh", shell_args(), pty_base_environment(), std::nullopt};
  std::vector<char> buffer(pump_read_size);
  uint64_t total = 0;
  double seconds = 0;
  for (auto _ : state) {
    auto pair = open_pty(k_size.cols, k_size.rows);
    if (!pair) return state.SkipWithError("no PTY");
    auto child = spawn_on_pty(*pair, command);
    if (!child) return state.SkipWithError("no shell");
    pair->slave.reset();
    const auto start = Clock::now();
    (void)write_pty(pair->master.get(), std::string_view{"\n"});
    EndWatch end;
    // Reads as well as any reader can, the way the pump does: without blocking while the PTY holds more,
    // waiting only when a read finds nothing.
    if (!make_pty_nonblocking(pair->master.get())) return state.SkipWithError("no non-blocking PTY");
    for (bool open = true; open;) {
      const auto [filled, still_open] = fill_from_pty(pair->master.get(), buffer);
      open = still_open;
      total += filled;
      if (end.saw_end({buffer.data(), filled})) break;
    }
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    seconds += took;
    state.SetIterationTime(took);
    { base::ChildProcess gone = std::move(child).value(); }  // killed and reaped
  }
  state.SetBytesProcessed(static_cast<int64_t>(total));
  s_direct_rate = static_cast<double>(total) / seconds;
}
BENCHMARK(OutputPath_DirectPtyRead)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// ---------------------------------------------------------------------------
// Through the host

// A client on 127.0.0.1 with a buffered frame reader.
class BenchClient {
 public:
  static std::optional<BenchClient> connect(uint16_t port, std::string_view token) {
    base::UniqueFd socket = base::UniqueFd::adopt(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      return std::nullopt;
    int one = 1;
    ::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    BenchClient client{std::move(socket)};
    client.send_raw(std::string{token} + "\n");
    while (client.m_buffer.size() < host_preamble.size())
      if (!client.fill()) return std::nullopt;
    if (std::string_view{client.m_buffer}.substr(0, host_preamble.size()) != host_preamble)
      return std::nullopt;
    client.m_buffer.erase(0, host_preamble.size());
    if (!client.next_frame()) return std::nullopt;  // the host's hello
    std::string hello;
    wire::encode_into(hello, wire::ClientJson{wire::client_json::Hello{}});
    client.send_json(hello);
    return client;
  }

  void send_raw(std::string_view bytes) {
    base::SocketStream stream{m_socket.get()};
    (void)base::write_all(stream, bytes);
  }
  void send_json(std::string_view json) {
    std::string frame;
    (void)wire::append_json_frame(frame, json);
    send_raw(frame);
  }
  void request(uint64_t id, wire::Request request) {
    std::string json;
    wire::encode_into(json, wire::ClientJson{wire::client_json::RequestMessage{id, std::move(request)}});
    send_json(json);
  }
  void post(wire::Request request) {
    std::string json;
    wire::encode_into(json, wire::ClientJson{wire::client_json::Post{std::move(request)}});
    send_json(json);
  }

  // The next whole frame, pointing into the buffer until the next call.
  struct View {
    uint8_t kind;
    std::string_view payload;
  };
  std::optional<View> next_frame() {
    m_buffer.erase(0, std::exchange(m_consumed, 0));
    for (;;) {
      if (m_buffer.size() >= wire::frame_header_size) {
        uint32_t length = 0;
        std::memcpy(&length, m_buffer.data(), 4);
        if (m_buffer.size() >= wire::frame_header_size + length) {
          m_consumed = wire::frame_header_size + length;
          return View{static_cast<uint8_t>(m_buffer[4]), std::string_view{m_buffer}.substr(5, length)};
        }
      }
      if (!fill()) return std::nullopt;
    }
  }

 private:
  explicit BenchClient(base::UniqueFd socket) : m_socket{std::move(socket)} {}
  bool fill() {
    char chunk[256 * 1024];
    const ssize_t got = ::recv(m_socket.get(), chunk, sizeof chunk, 0);
    if (got <= 0) return false;
    m_buffer.append(chunk, static_cast<size_t>(got));
    return true;
  }

  base::UniqueFd m_socket;
  std::string m_buffer;
  size_t m_consumed = 0;
};

void OutputPath_HostToAcknowledgingClient(benchmark::State& state) {
  base::log::set_level(spdlog::level::warn);
  const fs::path home = fs::temp_directory_path() / ("velto-output-bench-home-" + std::to_string(::getpid()));
  HostConfig config;
  config.home_dir = home;
  config.endpoint_path = home / "host.json";
  config.token = "0123456789abcdef0123456789abcdef";
  auto core = std::make_shared<HostCore>(config);
  auto listener = open_listener();
  if (!listener) return state.SkipWithError("no listener");
  auto server = HostServer::start(std::move(listener).value(), core);
  if (!server) return state.SkipWithError("no server");

  wire::ShellProfile profile;
  profile.path = "/bin/sh";
  profile.args = shell_args();
  profile.enable_shell_integration = false;
  profile.inject_velto_cli = false;

  uint64_t total = 0;
  double seconds = 0;
  int round = 0;
  for (auto _ : state) {
    auto client = BenchClient::connect((*server)->port(), config.token);
    if (!client) return state.SkipWithError("no connection");
    const std::string id = "bench-" + std::to_string(++round);
    client->request(1, wire::request::PtySpawn{wire::SpawnOptions{id, k_size, profile, "1"}, "w", 1});
    for (bool replied = false; !replied;) {
      auto frame = client->next_frame();
      if (!frame) return state.SkipWithError("no reply to the spawn");
      replied = frame->kind == 1 && frame->payload.find("\"reply\"") != std::string_view::npos;
    }

    const auto start = Clock::now();
    client->post(wire::request::PtyWrite{id, "\n"});
    EndWatch end;
    for (bool done = false; !done;) {
      auto frame = client->next_frame();
      if (!frame) return state.SkipWithError("the stream ended early");
      if (frame->kind != static_cast<uint8_t>(wire::FrameKind::output)) continue;
      uint32_t seq = 0;
      std::memcpy(&seq, frame->payload.data() + 8, 4);
      const std::string_view bytes = frame->payload.substr(12);
      total += bytes.size();
      done = end.saw_end(bytes);
      // A window acknowledges what it has drawn.
      client->post(wire::request::PtyAck{id, 1, seq});
    }
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    seconds += took;
    state.SetIterationTime(took);
    client->request(2, wire::request::PtyKill{id});
  }
  state.SetBytesProcessed(static_cast<int64_t>(total));
  s_host_rate = static_cast<double>(total) / seconds;
  server->reset();
  core->departure_threads.join_all();
  fs::remove_all(home);
}
BENCHMARK(OutputPath_HostToAcknowledgingClient)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// The host's throughput as a share of the direct read's, measured just now.
void OutputPath_HostShareOfDirect(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(s_host_rate);
  if (s_direct_rate <= 0 || s_host_rate <= 0)
    return state.SkipWithError("run both throughput benchmarks first");
  state.counters["direct_MiB_per_s"] = s_direct_rate / (1024 * 1024);
  state.counters["host_MiB_per_s"] = s_host_rate / (1024 * 1024);
  state.counters["host_share"] = s_host_rate / s_direct_rate;
}
BENCHMARK(OutputPath_HostShareOfDirect)->Iterations(1);

// ---------------------------------------------------------------------------
// Memory of one terminal

// The kept output once full (the ring at its cap, the longest pending
// sequence reserved) plus the pump's read buffer: what a terminal holds for
// its output however much it prints.
void OutputPath_MemoryPerTerminal(benchmark::State& state) {
  KeptOutput kept{k_size};
  const std::string chunk(pump_read_size, 'x');
  for (auto _ : state) {
    for (uint64_t written = 0; written < 4 * kept_output_cap; written += chunk.size()) interpret(kept, chunk);
    benchmark::DoNotOptimize(kept.size());
  }
  const double held = static_cast<double>(sizeof(KeptOutput) + kept.ring_capacity() +
                                          kept.pending_sequence.capacity() + pump_read_size);
  state.counters["kept_bytes"] = static_cast<double>(kept.size());
  state.counters["ring_bytes"] = static_cast<double>(kept.ring_capacity());
  state.counters["held_per_terminal_bytes"] = held;
}
BENCHMARK(OutputPath_MemoryPerTerminal)->Iterations(3);

}  // namespace
