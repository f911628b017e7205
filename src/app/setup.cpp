#include "src/app/setup.h"

#include <system_error>
#include <thread>

#include "host/base/log.h"
#include "src/app/app_icon.h"
#include "src/app/host_handle.h"
#include "src/app/host_start.h"
#include "src/app/housekeeping.h"
#include "src/app/lifecycle.h"
#include "src/app/pairing_setup.h"
#include "src/app/pending_states.h"
#include "src/app/second_launch.h"
#include "src/app/shell_windows.h"
#include "src/app/sign_ins_setup.h"
#include "src/background/background.h"
#include "src/background/start_at_login.h"
#include "src/commands/main_window.h"
#include "src/commands/question_answerers.h"
#include "src/commands/window_registry.h"
#include "src/desktop/keep_awake.h"
#include "src/host_links/host_state.h"
#include "src/host_links/questions.h"
#include "src/shell/plugins/log.h"
#include "src/sign_ins/typed.h"
#include "src/system_quit/session_end.h"
#include "src/updater/release_updater.h"

namespace velto::app {
namespace {

std::optional<std::filesystem::path> make_bootstrap_log_dir(shell::Application& app) {
  const auto level = host::base::log::level_from_env();
  if (level != spdlog::level::debug && level != spdlog::level::trace) return std::nullopt;
  auto logs = shell::plugins::app_log_dir(app.context().product.identifier);
  if (!logs) return std::nullopt;
  std::filesystem::path dir = *logs / "shell-bootstrap";
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) return std::nullopt;
  return dir;
}

// The updater over the release feed and key this build was given, for this installation's kind of bundle.
std::shared_ptr<updater::UpdaterStore> make_updater_store(shell::Application& app,
                                                          std::shared_ptr<ShellWindows> windows) {
  updater::FeedUpdaterOptions feed;
  feed.current_version = app.context().product.version;
  feed.bundle_type = updater::executable_bundle_type();
  feed.request_restart = [&app] { app.exit(updater::restart_exit_code); };
  return updater::make_release_updater(updater::built_updater_settings(), std::move(feed),
                                       std::move(windows));
}

}  // namespace

host::base::Result<void, std::string> setup(shell::Application& app, const Cli& cli) {
  shell::StateRegistry& states = app.states();

  // The main window first: its page loads in a process of its own while the rest is set up, and the page's
  // calls are taken only once this function has returned to the event loop.
  auto window = commands::build_main_window(app, std::string{commands::main_window_label});
  if (!window) return std::move(window).error();

  // The application icon's file, for start at login and the tray; a new home writes it (and syncs it to the
  // disk) while the page loads. Start at login starts the application in the background.
  const std::optional<std::filesystem::path> icon =
      app_icon_file(app.context().assets, app.context().product.identifier);
  states.manage(std::shared_ptr<StartAtLogin>{xdg_start_at_login(icon)});

  // 1. Shell-bootstrap logs, pruned on a thread of their own.
  std::optional<std::filesystem::path> bootstrap_dir = make_bootstrap_log_dir(app);
  if (bootstrap_dir) std::thread{[dir = *bootstrap_dir] { prune_bootstrap_logs(dir); }}.detach();
  states.manage(std::make_shared<ShellBootstrapLogDir>(ShellBootstrapLogDir{bootstrap_dir}));
  bootstrap_dir = states.get<ShellBootstrapLogDir>()->dir;

  // 2, 3. This machine's host; a host that cannot be opened leaves the application without terminals.
  auto host_start = std::make_shared<HostStart>();
  if (auto started = start_host(bootstrap_dir)) {
    host_start->started = std::move(started).value();
  } else {
    host_start->failure = started.error().text;
    host::base::log::target("host")->error("this machine's host could not be opened: {}",
                                           host_start->failure);
  }
  states.manage(host_start);

  // The host connections' state, over the window layer; it reaches this machine's host when a window first
  // asks for a terminal.
  auto handle = std::make_shared<ShellAppHandle>(app, states.get<commands::WindowRegistry>());
  states.manage(handle);
  std::optional<std::string> local_failure;
  if (!host_start->started) local_failure = host_start->failure;
  auto hosts_state = host_links::HostState::create(handle, std::move(local_failure));
  states.manage(hosts_state);
  // The windows reach the host of this process through a socket like any client, and their terminal input
  // through its direct lane, a thread shorter.
  if (host_start->started) hosts_state->set_lane_finder(direct_lanes(*host_start->started));

  // 7, 8. The sign-ins, with git's configuration for the credential helper written once, and the
  // credentials typed into the windows for git, kept for the runs that asked for them. Made before the
  // question dispatch, which hands them git's credential questions.
  auto sign_in_state = make_sign_ins(handle);
  states.manage(sign_in_state);
  auto typed = std::make_shared<sign_ins::Typed>();
  states.manage(typed);

  // Questions of helpers in the terminals: answered from the managed states, by the windows, or by the
  // sign-ins; each answering task runs on the blocking pool, as it waits for a window.
  commands::AnswerServices question_services{
      states.get<questions::RunQuestions>(), states.get<questions::AgentQuestions>(),
      states.get<questions::RunnableActionsState>(),
      [&app](std::function<void()> task) { app.runtime().spawn_blocking(std::move(task)); }};
  question_services.credentials =
      credential_answerer(sign_in_state, typed, handle, states.get<questions::RunQuestions>());
  auto router = commands::make_question_router(std::move(question_services));
  router->attach_hosts(hosts_state);
  handle->set_question_router([router](const host_links::HostConnectionPtr& connection, uint64_t relay,
                                       const host::wire::Addressee& to, std::string question) {
    router->route_question(connection, relay, to, std::move(question));
  });

  // 4. Pairing, from the Velto home and this machine's host; without that host it has no service.
  states.manage(make_pairing_state(app, *host_start, states.get<ShellWindows>(), hosts_state));

  // 5. Sleep prevention.
  states.manage(std::make_shared<KeepAwakeState>(start_keep_awake(logind_idle_inhibitors())));

  // 6. Background mode, unset, with the tray and start at login it switches.
  states.manage(std::make_shared<BackgroundState>());
  auto lifecycle = std::make_shared<LifecycleServices>(
      app, states.get<ShellWindows>(), states.get<quit::QuitState>(), states.get<StartAtLogin>(), icon);
  states.manage(lifecycle);

  // 7. The updater's state: nothing known, checked only when a window asks.
  states.manage(make_updater_store(app, states.get<ShellWindows>()));

  // 9. The session-end watchers, then the clean-up of pasted images left over from the last run.
  system_quit::start_session_end_watchers(lifecycle->quit, lifecycle->windows);
  std::thread{[] { cleanup_paste_files(); }}.detach();

  // 10. The main window is shown unless the application started in the background.
  if (!cli.background) commands::focus_window(**window);
  if (auto action = cli_action_text(cli)) emit_cli_action(*lifecycle->windows, *action);
  return host::base::Result<void, std::string>::success();
}

}  // namespace velto::app
