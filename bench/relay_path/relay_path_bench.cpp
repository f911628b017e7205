// Output of a busy terminal of another machine, through the relay and through
// a direct path, measured between two home networks behind NATs (network
// namespaces of its own; needs root, ip and nft). Prints both rates and their
// ratio. Usage: velto_relay_path_bench [MEBIBYTES_PER_RUN] [RUNS]
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "src/commands/pty.h"
#include "src/tests/netns/machines.h"
#include "src/tests/p2p/test_relay.h"

namespace velto::test {
namespace {

using BenchClock = std::chrono::steady_clock;

// Counts what the terminal shows and notices the end marker.
class CountingChannel final : public host_links::WindowChannel {
 public:
  uint32_t id() const override { return 9; }
  bool send_bytes(std::span<const uint8_t> bytes) override {
    auto frame = decode_channel_frame(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    std::scoped_lock lock{m_mutex};
    m_bytes += frame.bytes.size();
    m_seq = frame.seq;
    m_tail = (m_tail + frame.bytes);
    if (m_tail.size() > 256) m_tail.erase(0, m_tail.size() - 256);
    m_changed.notify_all();
    return true;
  }
  bool send_json(const nlohmann::ordered_json&) override { return true; }

  uint32_t last_seq() {
    std::scoped_lock lock{m_mutex};
    return m_seq;
  }
  void reset() {
    std::scoped_lock lock{m_mutex};
    m_bytes = 0;
    m_tail.clear();
  }
  // The bytes shown once `marker` appeared; none at the limit.
  std::optional<uint64_t> wait_for(const std::string& marker, std::chrono::seconds limit) {
    std::unique_lock lock{m_mutex};
    if (!m_changed.wait_for(lock, limit, [&] { return m_tail.find(marker) != std::string::npos; }))
      return std::nullopt;
    return m_bytes;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  uint64_t m_bytes = 0;
  uint32_t m_seq = 0;
  std::string m_tail;
};

// The best of `runs` runs, in MB/s; none when a run failed.
std::optional<double> measure(Machine& laptop, const std::string& desktop, int mebibytes, int runs) {
  auto channel = std::make_shared<CountingChannel>();
  RemoteTerminal terminal{*laptop.hosts.state, desktop, channel};
  if (!terminal.open()) return std::nullopt;
  // The window's part: what it showed is acknowledged, or the host stops sending.
  std::atomic<bool> done{false};
  std::thread acking{[&] {
    uint32_t acked = 0;
    while (!done) {
      uint32_t seq = channel->last_seq();
      if (seq != acked) {
        (void)commands::pty_ack(*laptop.hosts.state, "main", terminal.terminal(), channel->id(), seq);
        acked = seq;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds{2});
    }
  }};
  struct Join {
    std::atomic<bool>& done;
    std::thread& thread;
    ~Join() {
      done = true;
      thread.join();
    }
  } join{done, acking};
  // Shell start-up output is not part of the figure.
  if (!terminal.type("echo ready-$((1+1))\r") || !channel->wait_for("ready-2", std::chrono::seconds{20}))
    return std::nullopt;
  double best = 0;
  for (int run = 0; run < runs; ++run) {
    channel->reset();
    const std::string marker = "end-" + std::to_string(run) + "-$((6*7))";
    const std::string shown = "end-" + std::to_string(run) + "-42";
    auto start = BenchClock::now();
    if (!terminal.type("head -c " + std::to_string(mebibytes) +
                       "M /dev/zero | tr '\\0' x | fold -w 120; echo " + marker + "\r"))
      return std::nullopt;
    auto bytes = channel->wait_for(shown, std::chrono::seconds{600});
    if (!bytes) return std::nullopt;
    double seconds = std::chrono::duration<double>(BenchClock::now() - start).count();
    best = std::max(best, static_cast<double>(*bytes) / seconds / 1e6);
  }
  return best;
}

int run(int mebibytes, int runs) {
  if (auto why = NetLab::unavailable()) {
    std::printf("skipped: %s\n", why->c_str());
    return 0;
  }
  NetLab lab;
  if (!lab.ready()) {
    std::fprintf(stderr, "the networks could not be made: %s\n", lab.error().c_str());
    return 1;
  }
  TempDir dir;
  auto authority = make_authority(dir.path(), {k_relay_address});
  TestRelay relay{"::", 443, 7842, authority, lab.exec_in("pub")};
  if (!authority.made || !relay.start()) {
    std::fprintf(stderr, "the relay did not start: %s\n", relay.log().c_str());
    return 1;
  }
  Machine laptop{lab, "home1", authority.ca.string()};
  Machine desktop{lab, "home2", authority.ca.string()};
  if (!laptop.start() || !desktop.start()) {
    std::fprintf(stderr, "the machines did not reach the relay\n");
    return 1;
  }
  if (auto error = pair_by_invitation(laptop, desktop); !error.empty()) {
    std::fprintf(stderr, "pairing failed: %s\n", error.c_str());
    return 1;
  }
  const std::string id = desktop.id();

  // Through the relay: the public network passes no UDP between the homes.
  lab.let_direct_paths(false);
  if (!laptop.connect(id).ok()) return std::fprintf(stderr, "no connection through the relay\n"), 1;
  if (laptop.ways(id) != std::vector<std::string>{"relay"})
    return std::fprintf(stderr, "not on the relay\n"), 1;
  auto relayed = measure(laptop, id, mebibytes, runs);
  host_links::close_all_connections(*laptop.hosts.state);

  // Direct: the same start through the relay, then the move to a direct path.
  lab.let_direct_paths(true);
  if (!laptop.connect(id).ok()) return std::fprintf(stderr, "no second connection\n"), 1;
  if (!eventually(
          [&] {
            auto ways = laptop.ways(id);
            return !ways.empty() && ways.back() == "direct";
          },
          30s))
    return std::fprintf(stderr, "the connection did not move to a direct path\n"), 1;
  auto direct = measure(laptop, id, mebibytes, runs);
  if (!relayed || !direct) return std::fprintf(stderr, "a run did not finish\n"), 1;

  std::printf("busy remote terminal, %d MiB per run, best of %d runs\n", mebibytes, runs);
  std::printf("  through the relay: %8.1f MB/s\n", *relayed);
  std::printf("  direct path:       %8.1f MB/s\n", *direct);
  std::printf("  relay / direct:    %8.2f\n", *relayed / *direct);
  return 0;
}

}  // namespace
}  // namespace velto::test

int main(int argc, char** argv) {
  int mebibytes = argc > 1 ? std::atoi(argv[1]) : 16;
  int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  if (mebibytes <= 0 || runs <= 0) {
    std::fprintf(stderr, "usage: velto_relay_path_bench [MEBIBYTES_PER_RUN] [RUNS]\n");
    return 2;
  }
  return velto::test::run(mebibytes, runs);
}
