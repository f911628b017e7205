// velto_bridge_bench: how fast terminal-like output crosses the bridge from the core into a page.
//
//   xvfb-run -a velto_bridge_bench [--mib N] [--road stream|evaluate|both]
//
// Sends N MiB (64 by default) of terminal-like output in 900-byte channel messages (each with the 5-byte
// header of a terminal output frame) to the bridge check page opened with "#bench", which checks their order
// and reports when all have arrived. Prints MB/s and the CPU time of the page's web process and of this
// process. The "evaluate" road batches 128 Base64 pieces per script call instead of using the stream, for
// comparison. Not a test: it asserts nothing but that every message arrived in order.
#include <dirent.h>
#include <glib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "src/shell/demo/demo_commands.h"
#include "src/shell/main_thread.h"

namespace {

using namespace velto::shell;
using Clock = std::chrono::steady_clock;

// CPU seconds (user + system) of this process's children called WebKitWebProcess.
double web_process_cpu() {
  const long ticks = sysconf(_SC_CLK_TCK);
  double total = 0;
  DIR* proc = opendir("/proc");
  if (!proc) return 0;
  while (dirent* entry = readdir(proc)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    std::ifstream file{std::string{"/proc/"} + entry->d_name + "/stat"};
    std::string stat{std::istreambuf_iterator<char>{file}, std::istreambuf_iterator<char>{}};
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    if (stat.substr(open + 1, close - open - 1).rfind("WebKitWebProces", 0) != 0) continue;
    std::istringstream fields{stat.substr(close + 2)};
    std::string field;
    long ppid = 0;
    unsigned long long utime = 0, stime = 0;
    for (int index = 3; fields >> field; ++index) {
      if (index == 4) ppid = std::stol(field);
      if (index == 14) utime = std::stoull(field);
      if (index == 15) {
        stime = std::stoull(field);
        break;
      }
    }
    if (ppid == getpid()) total += static_cast<double>(utime + stime) / static_cast<double>(ticks);
  }
  closedir(proc);
  return total;
}

double own_cpu() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Outcome {
  bool ok = false;
  double seconds = 0;
  double page_cpu = 0;
  double own_cpu = 0;
  demo::BenchReport report;
};

std::optional<Outcome> run_road(demo::BenchRoad road, std::size_t mib) {
  ApplicationOptions options;
  options.ephemeral_storage = true;
  options.window_state_path = std::nullopt;
  auto created = Application::create(velto_app_context(), options);
  if (!created) {
    std::fprintf(stderr, "velto_bridge_bench: %s\n", created.error().c_str());
    return std::nullopt;
  }
  Application& app = **created;
  Outcome outcome;
  Clock::time_point started;
  double page_cpu_start = 0, own_cpu_start = 0;
  demo::BenchConfig config;
  config.road = road;
  config.output_bytes = mib << 20;
  config.on_start = [&] {
    // On the worker; the main thread is not touched.
    started = Clock::now();
    page_cpu_start = web_process_cpu();
    own_cpu_start = own_cpu();
  };
  config.on_done = [&](const demo::BenchReport& report) {
    outcome.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    outcome.page_cpu = web_process_cpu() - page_cpu_start;
    outcome.own_cpu = own_cpu() - own_cpu_start;
    outcome.report = report;
    outcome.ok = true;
    app.exit(0);
  };
  demo::register_bridge_bench(app, config);
  // A bound on the whole run, so that a page that never reports cannot hang the benchmark.
  GSource* deadline = g_timeout_source_new_seconds(180);
  g_source_set_callback(
      deadline,
      [](gpointer data) -> gboolean {
        static_cast<Application*>(data)->exit(3);
        return G_SOURCE_REMOVE;
      },
      &app, nullptr);
  g_source_attach(deadline, nullptr);
  const int code = app.run([&](RunEvent& event) {
    if (event.kind != RunEventKind::ready) return;
    WindowOptions window;
    window.url = "index.html#bench";
    window.restore_state = false;
    if (auto made = app.create_window("main", window); !made) {
      std::fprintf(stderr, "velto_bridge_bench: %s\n", made.error().c_str());
      app.exit(1);
      return;
    }
  });
  g_source_destroy(deadline);
  g_source_unref(deadline);
  if (code != 0 || !outcome.ok) {
    std::fprintf(stderr, "velto_bridge_bench: the page did not report (exit %d)\n", code);
    return std::nullopt;
  }
  return outcome;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t mib = 64;
  std::string roads = "both";
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--mib") == 0 && i + 1 < argc) {
      mib = std::strtoul(argv[++i], nullptr, 10);
    } else if (std::strcmp(argv[i], "--road") == 0 && i + 1 < argc) {
      roads = argv[++i];
    } else {
      std::fprintf(stderr, "usage: velto_bridge_bench [--mib N] [--road stream|evaluate|both]\n");
      return 2;
    }
  }
  bool all_ok = true;
  for (auto [name, road] :
       {std::pair{"stream", demo::BenchRoad::stream}, {"evaluate", demo::BenchRoad::evaluate}}) {
    if (roads != "both" && roads != name) continue;
    auto outcome = run_road(road, mib);
    if (!outcome) return 1;
    const double megabytes = static_cast<double>(outcome->report.bytes) / 1e6;
    std::printf(
        "%-8s %zu MiB in %zu messages of 900 bytes: %.2f s, %.1f MB/s, in order: %s; page process CPU %.2f s "
        "(%.0f%% "
        "of one core), core process CPU %.2f s\n",
        name, mib, outcome->report.messages, outcome->seconds, megabytes / outcome->seconds,
        outcome->report.in_order ? "yes" : "NO", outcome->page_cpu,
        100 * outcome->page_cpu / outcome->seconds, outcome->own_cpu);
    all_ok = all_ok && outcome->report.in_order;
  }
  return all_ok ? 0 : 1;
}
