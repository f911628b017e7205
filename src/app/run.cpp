#include "src/app/run.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

#include "host/base/log.h"
#include "host/local_host.h"
#include "host/login_environment.h"
#include "src/app/dispatcher.h"
#include "src/app/one_instance.h"
#include "src/app/run_events.h"
#include "src/app/second_launch.h"
#include "src/app/setup.h"
#include "src/app/shell_windows.h"
#include "src/commands/main_window.h"
#include "src/commands/window_registry.h"
#include "src/db/db.h"
#include "src/product/current_exe.h"
#include "src/questions/agent_questions.h"
#include "src/questions/run_questions.h"
#include "src/questions/runnable_actions.h"
#include "src/quit/handshake.h"
#include "src/shell/demo/demo_commands.h"
#include "src/shell/plugins/log.h"
#include "src/shell/plugins/plugins.h"
#include "src/shell/single_instance.h"
#include "src/system_quit/ending_signals.h"
#include "src/updater/bundle.h"
#include "src/updater/feed_updater.h"

namespace velto::app {
namespace {

using nlohmann::json;

constexpr std::size_t k_context_stack = 8u << 20;

// Builds the application context on a thread with an 8 MiB stack and waits for it: the asset table and the
// policy are made from large static tables.
std::optional<shell::AppContext> build_context() {
  struct Job {
    std::optional<shell::AppContext> context;
  } job;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, k_context_stack);
  pthread_t thread;
  const int started = pthread_create(
      &thread, &attributes,
      [](void* data) -> void* {
        static_cast<Job*>(data)->context = shell::velto_app_context();
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attributes);
  if (started != 0) return std::nullopt;
  pthread_join(thread, nullptr);
  return std::move(job.context);
}

// This process's own command line, program name first, as a later start hands it to the running one.
std::vector<std::string> own_arguments() {
  std::vector<std::string> args;
  std::ifstream cmdline{"/proc/self/cmdline", std::ios::binary};
  for (std::string arg; std::getline(cmdline, arg, '\0');) args.push_back(std::move(arg));
  if (args.empty()) {
    if (auto exe = product::current_exe_path()) args.push_back(exe->string());
  }
  return args;
}

std::string working_directory() {
  std::error_code error;
  auto cwd = std::filesystem::current_path(error);
  return error ? std::string{} : cwd.string();
}

// The window shell's plugins, in the start-up's order. Window states are kept by the shell itself (its
// options); the updater has nothing to offer the pages before its own module arrives.
std::optional<shell::plugins::LogPluginHandle> add_plugins(shell::Application& app) {
  shell::plugins::add_os_plugin(app);
  shell::plugins::add_clipboard_plugin(app);

  shell::plugins::LogConfig log;
  log.level = host::base::log::level_from_env();
  if (auto dir = shell::plugins::app_log_dir(app.context().product.identifier)) log.file = *dir / "velto.log";
  auto handle = shell::plugins::add_log_plugin(app, log);

  shell::plugins::add_fs_plugin(app);
  shell::plugins::add_opener_plugin(app);
  shell::plugins::add_dialog_plugin(app);
  shell::plugins::add_notification_plugin(app);
  // Start at login is set up with the main window (setup.cpp): it keeps the icon's file, which a new home
  // writes first, and that write need not come before the window.
  // The core plugins of the shell that the pages use for paths, events and their own window.
  shell::plugins::add_path_plugin(app);
  shell::plugins::add_event_plugin(app);
  shell::plugins::add_window_plugin(app);
  return std::optional<shell::plugins::LogPluginHandle>{std::move(handle)};
}

void manage_states(shell::Application& app) {
  shell::StateRegistry& states = app.states();
  const bool all_new = states.manage(std::make_shared<quit::QuitState>()) &&
                       states.manage(std::make_shared<questions::RunnableActionsState>()) &&
                       states.manage(std::make_shared<questions::AgentQuestions>()) &&
                       states.manage(std::make_shared<db::Db>()) &&
                       states.manage(std::make_shared<commands::WindowRegistry>()) &&
                       states.manage(std::make_shared<questions::RunQuestions>());
  if (!all_new) {
    std::fputs("velto: a managed state was registered twice\n", stderr);
    std::abort();
  }
}

// Test-only, with --automation: the window registry as the end-to-end tests read it.
void register_automation_commands(shell::Application& app) {
  app.register_command(
      "automation_window_registry", shell::CommandMode::inline_, [&app](shell::Invocation call) {
        auto registry = app.states().get<commands::WindowRegistry>();
        json claims = json::object();
        for (const auto& [workspace, label] : registry->claims()) claims[workspace] = label;
        json windows = json::array();
        for (shell::Window* window : app.windows()) windows.push_back(window->label());
        call.resolver.resolve({{"labels", registry->labels()}, {"claims", claims}, {"windows", windows}});
      });
}

// The folder of the page extension: beside the executable in the build tree, under lib/velto of the same
// prefix in an installation (as the window library). None when neither holds it.
std::filesystem::path page_extension_dir() {
  const auto exe = product::current_exe_path();
  if (!exe) return {};
  const std::filesystem::path dir = exe->parent_path();
  for (const std::filesystem::path& candidate :
       {dir / "page-extension", (dir / ".." / "lib" / "velto" / "page-extension").lexically_normal()}) {
    std::error_code ignored;
    if (std::filesystem::exists(candidate / "velto-page.so", ignored)) return candidate;
  }
  return {};
}

}  // namespace

int run(const Cli& cli) {
  // The windowed application logs to its file and its windows alone, which the logging plugin sets up below.
  host::base::log::set_sinks({});
  std::optional<shell::AppContext> context = build_context();
  if (!context) {
    std::fputs("velto: the application context could not be built\n", stderr);
    return 1;
  }
  // Before any other thread starts, since it may set a variable of this process's environment.
  shell::GlKnowledge gl = shell::prepare_web_views(shell::default_gl_cache_path(context->product.identifier));

  shell::ApplicationOptions options;
  options.gl = std::move(gl);
  options.page_extension_dir = page_extension_dir();
  if (cli.automation) {
    options.automation = true;
    options.ephemeral_storage = true;
    options.window_state_path = std::nullopt;
    // The end-to-end tests serve the authors' pictures themselves.
    if (const char* avatars = std::getenv("VELTO_TEST_AVATAR_SERVICE");
        avatars != nullptr && *avatars != '\0') {
      shell::use_avatar_service(*context, avatars);
    }
  }

  // A later start goes to the running application before anything else is built, and never runs beside it on
  // the same home. A start under automation serves later starts when it is the first, but never hands itself
  // over: its driver must reach it.
  shell::SingleInstance::Options claim_options;
  claim_options.hand_over = !cli.automation;
  std::optional<std::filesystem::path> lock_path;
  if (auto home = host::velto_home_dir(false)) lock_path = instance_lock_path(home.value());
  InstanceClaim instance = claim_instance(context->product.identifier, {own_arguments(), working_directory()},
                                          claim_options, lock_path);
  if (instance.outcome == InstanceClaim::Outcome::handed) return 0;
  if (instance.outcome == InstanceClaim::Outcome::refused) {
    std::fprintf(stderr, "velto: %s\n", instance.message.c_str());
    return 1;
  }
  // The login environment is captured in the background from here on; the host's shells wait for it. Not
  // before: a start that hands over to the running instance, or is refused, must not run the login shell.
  host::login_environment_init();
  std::unique_ptr<shell::SingleInstance>& single_instance = instance.single_instance;
  std::optional<shell::InstanceLock>& instance_lock = instance.lock;

  auto created = shell::Application::create(std::move(*context), options);
  if (!created) {
    std::fprintf(stderr, "velto: %s\n", created.error().c_str());
    return 1;
  }
  shell::Application& app = **created;

  std::optional<shell::plugins::LogPluginHandle> log_handle = add_plugins(app);
  if (!instance_lock) host::base::log::target("velto_lib::run")->warn("{}", instance.message);
  manage_states(app);
  // The windows as the lifecycle code sees them; let go before the application goes.
  auto windows = std::make_shared<ShellWindows>(app);
  app.states().manage(windows);
  if (single_instance) {
    single_instance->set_on_second_launch([windows](const shell::SecondLaunch& launch) {
      on_second_launch(*windows, launch.args, launch.cwd);
    });
  }
  app.set_window_event_handler([&app](shell::Window& window, const shell::WindowEvent& event) {
    commands::on_window_event(app, window, event);
  });

  CommandContext commands_context;
  commands_context.states = &app.states();
  commands_context.app = &app;
  commands_context.spawn = [&app](std::function<void()> task) { app.runtime().spawn(std::move(task)); };
  commands_context.spawn_blocking = [&app](std::function<void()> work) {
    app.runtime().spawn_blocking(std::move(work));
  };
  app.set_invoke_handler([commands_context](shell::Invocation& invocation) {
    return invoke_dispatcher(commands_context, invocation);
  });
  // The interface's start page checks the bridge with this command.
  shell::demo::register_bridge_check(app);
  if (cli.automation) register_automation_commands(app);

  // SIGINT, SIGTERM and SIGHUP let the windows save, then end the event loop, so that the exit sequence runs.
  auto ending_signals =
      std::make_unique<system_quit::EndingSignals>(app.states().get<quit::QuitState>(), windows);
  ending_signals->watch();
  const int code = app.run([&app, &cli, &single_instance, &instance_lock](shell::RunEvent& event) {
    if (event.kind == shell::RunEventKind::exit) {
      // From here on later starts are turned away and wait for this process to end, rather than reach a
      // window that is going.
      if (single_instance) single_instance->set_on_second_launch(nullptr);
      if (instance_lock) instance_lock->note_ending();
    }
    if (event.kind == shell::RunEventKind::ready) {
      if (auto done = setup(app, cli); !done) {
        host::base::log::target("velto_lib::setup")->critical("Velto could not start: {}", done.error());
        std::fprintf(stderr, "velto: Velto could not start: %s\n", done.error().c_str());
        app.exit(1);
        return;
      }
    }
    on_run_event(app, event);
  });
  // Threads that still wait for the windows (a quit, a session end, an ending signal) are let go.
  windows->detach();
  ending_signals.reset();
  if (single_instance) single_instance->set_on_second_launch(nullptr);
  // Records of the application's last moments go to the file alone.
  log_handle.reset();
  created->reset();
  // The bus name goes before the lock: a later start that waited for the lock then finds the name free.
  single_instance.reset();
  instance_lock.reset();
  host::base::log::flush();
  // An installed update ends the application with this code: the new version starts in its place.
  if (code == updater::restart_exit_code) {
    const std::string failure = updater::restart_application(own_arguments());
    std::fprintf(stderr, "velto: Velto could not start again after its update: %s\n", failure.c_str());
    return 1;
  }
  return code;
}

}  // namespace velto::app
