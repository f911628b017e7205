#include "host/shell_spawner.h"

#include <pwd.h>
#include <sodium.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <thread>

#include "host/base/log.h"
#include "host/base/text.h"
#include "host/login_environment.h"
#include "host/output_pump.h"
#include "host/pty.h"
#include "host/session_list_room.h"

namespace velto::host {

namespace fs = std::filesystem;
using wire::HostError;
using wire::HostErrorCode;
using wire::ShellType;

namespace {

constexpr auto k_login_environment_wait = std::chrono::seconds{2};

base::log::Logger log() {
  return base::log::target("velto_host::shell_spawner");
}

HostError spawn_failed(std::string text) {
  return HostError{HostErrorCode::spawn_failed, std::move(text)};
}

HostError session_list_full() {
  return spawn_failed("The host's list of sessions has no room for another terminal");
}

std::string path_text(const fs::path& path) {
  return base::lossy_utf8(path.native());
}

bool has_argument_ignoring_case(const std::vector<std::string>& args, std::string_view flag) {
  for (const auto& arg : args)
    if (base::equals_ignoring_ascii_case(arg, flag)) return true;
  return false;
}

// The flags that keep a shell from reading the user's start-up files, put in
// front of the arguments unless they are there already.
void add_no_rc_flags(ShellType type, std::vector<std::string>& args) {
  std::vector<std::string> flags;
  switch (type) {
    case ShellType::power_shell:
      flags = {"-NoProfile"};
      break;
    case ShellType::zsh:
      flags = {"-f"};
      break;
    case ShellType::bash:
      flags = {"--noprofile", "--norc"};
      break;
  }
  std::vector<std::string> front;
  for (const auto& flag : flags)
    if (!has_argument_ignoring_case(args, flag)) front.push_back(flag);
  args.insert(args.begin(), front.begin(), front.end());
}

void add_integration_arguments(ShellType type, const fs::path& root, std::vector<std::string>& args) {
  switch (type) {
    case ShellType::bash:
      // The bootstrap file decides about login and interactive start-up itself.
      std::erase_if(args,
                    [](const std::string& arg) { return arg == "-l" || arg == "--login" || arg == "-i"; });
      args.push_back("--rcfile");
      args.push_back(path_text(root / "bash" / "bootstrap.bash"));
      break;
    case ShellType::zsh:
      break;  // found through ZDOTDIR
    case ShellType::power_shell:
      for (const char* arg : {"-NoExit", "-NoProfile", "-ExecutionPolicy", "Bypass", "-Command"})
        args.push_back(arg);
      args.push_back(". " + powershell_quote(path_text(root / "pwsh" / "bootstrap.ps1")));
      break;
  }
}

bool is_velto_variable(std::string_view entry) {
  const std::string name = base::ascii_upper(entry.substr(0, entry.find('=')));
  return name == "VELTO" || name.starts_with("VELTO_");
}

void set_entry(std::vector<std::string>& env, std::string_view name, std::string_view value) {
  std::string entry = std::string{name} + "=" + std::string{value};
  for (auto& existing : env) {
    if (existing.size() > name.size() && existing[name.size()] == '=' && existing.starts_with(name)) {
      existing = std::move(entry);
      return;
    }
  }
  env.push_back(std::move(entry));
}

// Opening pairs is serialised so that no two spawns race over the same
// pseudo-terminal devices' set-up.
std::mutex& pty_open_lock() {
  static std::mutex s_lock;
  return s_lock;
}

}  // namespace

// ---------------------------------------------------------------------------
// Pure parts

void VariableMap::set(std::string name, std::string value) {
  for (auto& [existing, old] : m_entries) {
    if (existing == name) {
      old = std::move(value);
      return;
    }
  }
  m_entries.emplace_back(std::move(name), std::move(value));
}

const std::string* VariableMap::find(std::string_view name) const {
  for (const auto& [existing, value] : m_entries)
    if (existing == name) return &value;
  return nullptr;
}

base::Result<ShellPlan, HostError> plan_shell(const ShellPlanInputs& in) {
  const wire::ShellProfile& profile = in.profile;
  if (!profile.path) return spawn_failed("The shell profile names no program");
  const bool integration = profile.enable_shell_integration.value_or(true);
  const bool inject_cli = profile.inject_velto_cli.value_or(true);
  const bool load_user_rc = profile.load_user_rc.value_or(true);

  ShellPlan plan;
  plan.program = *profile.path;
  plan.working_dir_text = profile.working_dir.value_or("~");
  plan.args = profile.args.value_or(std::vector<std::string>{});
  if (integration)
    add_integration_arguments(profile.shell_type, in.integration_root, plan.args);
  else if (!load_user_rc)
    add_no_rc_flags(profile.shell_type, plan.args);

  VariableMap& vars = plan.variables;
  vars.set("VELTO", "1");
  vars.set("TERM", "xterm-256color");
  vars.set("TERM_PROGRAM", "velto");
  vars.set("VELTO_SESSION_ID", in.session_id);
  if (integration) {
    vars.set("VELTO_INTEGRATION_ROOT", path_text(in.integration_root));
    vars.set("VELTO_LINE_EDITOR_PIPE_NAME", line_editor_pipe_name(in.session_id));
    if (in.log_dir) vars.set("VELTO_LOG_DIR", path_text(*in.log_dir));
    vars.set("VELTO_ALLOW_USER_RC", load_user_rc ? "1" : "0");
  }
  // With the integration the scripts put the login PATH in place themselves,
  // after the user's start-up files.
  if (in.login_path)
    vars.set(vars.contains("VELTO_INTEGRATION_ROOT") ? "VELTO_LOGIN_PATH" : "PATH", *in.login_path);
  if (in.locale_fallback) vars.set("LANG", *in.locale_fallback);
  if (inject_cli && in.executable && in.executable->has_parent_path()) {
    const std::string dir = path_text(in.executable->parent_path());
    vars.set("VELTO_PATH_PREFIX", dir);
    if (!vars.contains("VELTO_INTEGRATION_ROOT")) {
      const std::string* path = vars.find("PATH");
      if (path)
        vars.set("PATH", dir + ":" + *path);
      else if (in.host_path)
        vars.set("PATH", dir + ":" + *in.host_path);
    }
  }
  if (integration && profile.shell_type == ShellType::zsh)
    vars.set("ZDOTDIR", path_text(in.integration_root / "zsh"));
  vars.set("VELTO_WORKING_DIR", plan.working_dir_text);
  if (profile.env)
    for (const auto& [name, value] : *profile.env) vars.set(name, value);
  if (inject_cli && in.executable) vars.set("VELTO_CLI_PATH", path_text(*in.executable));
  return plan;
}

std::vector<std::string> shell_environment(const std::vector<std::string>& base, const ShellPlan& plan,
                                           const LineEditorChannel& line_editor,
                                           std::string_view host_endpoint, std::string_view terminal_id) {
  std::vector<std::string> env;
  env.reserve(base.size() + plan.variables.entries().size() + 3);
  for (const auto& entry : base)
    if (!is_velto_variable(entry)) env.push_back(entry);
  for (const auto& [name, value] : plan.variables.entries()) set_entry(env, name, value);
  if (line_editor.kind != LineEditorKind::none)
    set_entry(env, line_editor.variable(), path_text(line_editor.path));
  set_entry(env, "VELTO_HOST", host_endpoint);
  set_entry(env, "VELTO_TERMINAL_ID", terminal_id);
  return env;
}

std::string expand_working_dir(std::string_view text, const std::optional<std::string>& home) {
  if (!home || text.empty() || text.front() != '~') return std::string{text};
  const std::string_view rest = text.substr(1);
  if (rest.empty() || rest.front() == '/' || rest.front() == '\\') return *home + std::string{rest};
  return std::string{text};  // "~user" is left to the user
}

std::string powershell_quote(std::string_view text) {
  // In a single-quoted PowerShell text, a quote (ASCII or typographic) is
  // written twice.
  static constexpr std::string_view s_typographic[] = {"\xE2\x80\x98", "\xE2\x80\x99", "\xE2\x80\x9A",
                                                       "\xE2\x80\x9B"};
  std::string out = "'";
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '\'') {
      out.append("''");
      ++i;
      continue;
    }
    bool doubled = false;
    for (std::string_view quote : s_typographic) {
      if (text.substr(i, quote.size()) == quote) {
        out.append(quote);
        out.append(quote);
        i += quote.size();
        doubled = true;
        break;
      }
    }
    if (!doubled) out.push_back(text[i++]);
  }
  out.push_back('\'');
  return out;
}

std::string new_session_id() {
  unsigned char bytes[16];
  randombytes_buf(bytes, sizeof bytes);
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC variant
  static constexpr char s_hex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(s_hex[bytes[i] >> 4]);
    out.push_back(s_hex[bytes[i] & 0xF]);
  }
  return out;
}

std::string line_editor_pipe_name(std::string_view session_id) {
  std::string out = "velto-line-editor-";
  for (char c : session_id)
    if (c != '-') out.push_back(c);
  return out;
}

std::optional<std::string> home_directory() {
  if (const char* home = std::getenv("HOME"); home && *home) return std::string{home};
  struct passwd entry {};
  struct passwd* found = nullptr;
  char buffer[4096];
  if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] != '\0')
    return std::string{found->pw_dir};
  return std::nullopt;
}

std::optional<fs::path> running_executable() {
  std::error_code error;
  fs::path exe = fs::read_symlink("/proc/self/exe", error);
  if (error || exe.empty()) return std::nullopt;
  return exe;
}

// ---------------------------------------------------------------------------
// Starting (the request's thread)

ShellFacts current_shell_facts() {
  ShellFacts facts;
  facts.base_env = pty_base_environment();
  facts.login_path = wait_login_environment(k_login_environment_wait).path;
  facts.locale_fallback = fallback_locale();
  facts.executable = running_executable();
  facts.home = home_directory();
  facts.temp_dir = temporary_directory();
  return facts;
}

base::Result<StartedShell, HostError> start_shell(const ShellStartRequest& request, const ShellFacts& facts) {
  ShellPlanInputs inputs;
  inputs.profile = request.profile;
  inputs.integration_root = request.integration_root;
  inputs.log_dir = request.log_dir;
  inputs.login_path = facts.login_path;
  inputs.locale_fallback = facts.locale_fallback;
  inputs.executable = facts.executable;
  inputs.host_path = base::find_variable(facts.base_env, "PATH");
  inputs.session_id = new_session_id();
  ShellPlan plan = VELTO_TRY(plan_shell(inputs));

  log()->debug("shell spawn type={} path={} args={}", wire::enum_name(request.profile.shell_type),
               plan.program, base::quoted_list(plan.args));

  StartedShell shell;
  shell.session_id = inputs.session_id;
  // The channel takes the session id this spawn drew, never a value from the
  // profile's variables, so that no profile can steer the path.
  if (plan.variables.contains("VELTO_INTEGRATION_ROOT"))
    shell.line_editor =
        OwnedLineEditor{prepare_line_editor(request.profile.shell_type, shell.session_id, facts.temp_dir)};

  PtyCommand command;
  command.program = plan.program;
  command.args = plan.args;
  command.env = shell_environment(facts.base_env, plan, shell.line_editor.channel(), request.host_endpoint,
                                  request.terminal_id);
  command.working_dir = expand_working_dir(plan.working_dir_text, facts.home);

  PtyPair pair;
  {
    std::lock_guard lock{pty_open_lock()};
    auto opened = open_pty(request.size.cols, request.size.rows);
    if (!opened) return spawn_failed("No PTY: " + opened.error().text());
    pair = std::move(opened).value();
  }
  auto child = spawn_on_pty(pair, command);
  if (!child) return spawn_failed("The shell could not be started: " + child.error().text());
  shell.child = std::move(child).value();
  if (shell.child.pid() > 0) shell.pid = static_cast<uint32_t>(shell.child.pid());

  auto reader = duplicate_fd(pair.master.get());
  if (!reader) return spawn_failed("The PTY output could not be read: " + reader.error().text());
  auto writer = duplicate_fd(pair.master.get());
  if (!writer) return spawn_failed("The PTY could not be duplicated: " + writer.error().text());
  shell.reader = std::move(reader).value();
  shell.writer = std::move(writer).value();
  pair.slave.reset();

  auto [sender, receiver] = make_input_queue();
  shell.input_queue = std::move(receiver);
  shell.exited = std::make_shared<std::atomic<bool>>(false);
  shell.process =
      ShellProcess{shell.child.killer(), shell.pid, shell.exited, std::move(pair.master), std::move(sender)};
  return shell;
}

std::shared_ptr<ExitSignal> start_terminal_threads(StartedShell& shell, const std::string& terminal_id,
                                                   const EndTerminal& end) {
  auto exit_signal = std::make_shared<ExitSignal>();
  std::thread{pty_writer_thread, terminal_id, std::move(shell.writer), std::move(shell.input_queue), end}
      .detach();
  std::thread{child_exit_thread, terminal_id, std::move(shell.child), shell.exited, exit_signal, end}
      .detach();
  return exit_signal;
}

}  // namespace velto::host

namespace velto::host {

namespace {

bool owner_gone(const SessionTable& table, const Owner& owner) {
  if (const auto* window = std::get_if<ClientWindow>(&owner)) return window_gone(table, *window);
  return table.departed_machines.contains(std::get<MachineOwner>(owner).machine);
}

}  // namespace

base::Result<SpawnOutcome, HostError> spawn_shell(HostCore& core, const std::string& terminal_id,
                                                  wire::TerminalSize size, const wire::ShellProfile& profile,
                                                  const fs::path& integration_root, ShellOwner owner) {
  // The table's lock is never held while the shell starts.
  if (core.sessions.with([&](SessionTable& table) { return table.terminals.contains(terminal_id); }))
    return SpawnOutcome{ShellRunsAlready{}};

  // Refused before the wait for the login environment.
  if (!profile.path) return spawn_failed("The shell profile names no program");
  // Refused before a shell starts for nothing; the table decides again when
  // the terminal enters it.
  const size_t list_share = session_list_share(terminal_id, profile, wire::SessionPlacement{});
  if (!core.sessions.with([&](SessionTable& table) { return session_list_has_room(table, list_share); }))
    return session_list_full();
  ShellStartRequest request;
  request.terminal_id = terminal_id;
  request.size = size;
  request.profile = profile;
  request.integration_root = integration_root;
  request.log_dir = core.config().shell_bootstrap_log_dir;
  request.host_endpoint = path_text(core.config().endpoint_path);
  StartedShell shell = VELTO_TRY(start_shell(request, current_shell_facts()));

  TerminalState state;
  state.kept = KeptOutput{size};
  state.size = size;
  state.owner = owner.owner;
  state.attached = owner.attachment;
  // The spawning window shows the terminal from its first byte on: it follows
  // it like a window that attached, so that the shell's own end reaches it.
  if (owner.attachment)
    state.followers.push_back(Follower{owner.attachment->client_window(), owner.attachment->sink});
  state.version = next_version();
  auto terminal = std::make_shared<Terminal>(terminal_id, profile, std::move(state));
  if (owner.attachment) terminal->set_attached_client(owner.attachment->client_id);
  const std::optional<uint32_t> pid = shell.pid;
  SessionEntry entry{std::make_shared<ShellProcess>(std::move(shell.process)), terminal,
                     shell.line_editor.release(), list_share};

  enum class Decision { entered, owner_gone, taken, list_full };
  const Decision decision = core.sessions.with([&](SessionTable& table) {
    if (owner_gone(table, owner.owner)) return Decision::owner_gone;
    if (table.terminals.contains(terminal_id)) return Decision::taken;
    if (!session_list_has_room(table, list_share)) return Decision::list_full;
    table.terminals.emplace(terminal_id, entry);
    return Decision::entered;
  });

  // The threads start in every case: they drain the PTY and reap the shell
  // however the terminal goes on.
  TerminalContext context{core.weak_from_this(), terminal_id, terminal};
  const EndTerminal end = end_terminal_callback(context);
  const auto exit_signal = start_terminal_threads(shell, terminal_id, end);
  std::thread{output_pump_thread, std::move(shell.reader), std::move(context), exit_signal, end}.detach();

  switch (decision) {
    case Decision::owner_gone: {
      {
        auto locked = terminal->lock();
        end_terminal(*terminal, *locked, [](const ClientWindow&) { return false; });
      }
      release_session_entry(std::move(entry));
      return HostError{HostErrorCode::window_closed, "The window closed while the shell was starting"};
    }
    case Decision::taken:
      // Another spawn under this id finished first; this shell goes.
      release_session_entry(std::move(entry));
      return SpawnOutcome{ShellRunsAlready{}};
    case Decision::list_full: {
      // Other spawns took the room while this shell started.
      // The spawning window hears of it in the reply, not as an end.
      {
        auto locked = terminal->lock();
        end_terminal(*terminal, *locked, [](const ClientWindow&) { return true; });
      }
      release_session_entry(std::move(entry));
      return session_list_full();
    }
    case Decision::entered:
      break;
  }
  entry = SessionEntry{};  // the table holds the only reference to the shell
  notify_sessions_changed(core.session_listeners);
  return SpawnOutcome{ShellSpawned{pid}};
}

}  // namespace velto::host
