#include "src/app/run.h"

#include <glib-unix.h>
#include <glib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "host/base/log.h"
#include "src/app/exit.h"
#include "src/app/host_start.h"
#include "src/app/housekeeping.h"
#include "src/app/second_launch.h"
#include "src/commands/window.h"
#include "src/keep_awake.h"
#include "src/single_instance.h"
#include "src/system_quit/session_end.h"

namespace velto::app {
namespace {

const auto& logger() {
  static const auto log = host::base::log::target("velto_lib::run");
  return log;
}

// The windows while the application runs without a window shell: none. An
// exit request ends the main loop.
class HeadlessWindows final : public Windows {
 public:
  explicit HeadlessWindows(GMainLoop* loop) : m_loop{loop} {}
  std::vector<std::string> labels() override { return {}; }
  std::optional<std::string> last_active_window() override { return std::nullopt; }
  host::base::Result<void, std::string> emit_to(std::string_view label, std::string_view,
                                                const nlohmann::ordered_json&) override {
    return "no window " + std::string{label};
  }
  void emit_to_all(std::string_view event, const nlohmann::ordered_json&) override {
    logger()->debug("no window to receive {}", event);
  }
  bool is_visible(std::string_view) override { return false; }
  host::base::Result<void, std::string> hide(std::string_view label) override {
    return "no window " + std::string{label};
  }
  void show_main_window() override { logger()->debug("no window to show"); }
  void exit(int) override { g_main_loop_quit(m_loop); }

 private:
  GMainLoop* m_loop;
};

// The arguments of this process as it was started, for a running instance to
// read them as its own second launch would.
std::vector<std::string> process_arguments() {
  std::ifstream in{"/proc/self/cmdline", std::ios::binary};
  const std::string all{std::istreambuf_iterator<char>{in}, {}};
  std::vector<std::string> args;
  for (size_t start = 0; start < all.size();) {
    const size_t end = all.find('\0', start);
    args.push_back(all.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return args;
}

std::string working_directory() {
  std::error_code error;
  auto path = std::filesystem::current_path(error);
  return error ? std::string{} : path.string();
}

gboolean end_loop(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_CONTINUE;
}

}  // namespace

int run(const Cli& /*cli*/) {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // The quit state and the windows live as long as the process: the session-end
  // watchers keep them.
  static commands::QuitState quit;
  static HeadlessWindows windows{loop};

  auto instance = SingleInstance::claim(
      k_single_instance_name, Launch{process_arguments(), working_directory()},
      [](Launch launch) { on_second_launch(windows, launch.args, launch.working_dir); });
  switch (instance->role()) {
    case SingleInstance::Role::primary:
      break;
    case SingleInstance::Role::forwarded:
      return 0;
    case SingleInstance::Role::forward_failed:
      logger()->error("Velto runs already but did not answer: {}", instance->reason());
      return 1;
    case SingleInstance::Role::alone:
      logger()->debug("running without single instance: {}", instance->reason());
      break;
  }

  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) g_unix_signal_add(signal, end_loop, loop);

  auto started = start_host(std::nullopt);
  if (!started)
    host::base::log::target("host")->error("this machine's host could not be opened: {}",
                                           started.error().text);

  KeepAwakeState keep_awake = start_keep_awake(logind_idle_inhibitors());
  system_quit::start_session_end_watchers(quit, windows);
  std::thread{[] { cleanup_paste_files(); }}.detach();

  g_main_loop_run(loop);
  run_exit_sequence(ExitParts{.started_host = started ? &started.value() : nullptr});
  instance.reset();
  return 0;
}

}  // namespace velto::app
