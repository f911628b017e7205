#include "src/app/entry.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <ostream>

#include "host/base/unique_fd.h"
#include "src/app/command_line.h"
#include "src/app/config_path.h"
#include "src/app/set_overrides.h"
#include "src/product/builtin_actions.h"
#include "src/product/config_defaults.h"

namespace velto::app {
namespace {

constexpr int exit_ok = 0;
constexpr int exit_failure = 1;
constexpr const char* list_hint = "Use `velto action list` to see all supported actions.\n";

// Read through the descriptor, so that every failure is seen: a stream opens a directory without complaint
// and then reads nothing from it.
std::optional<std::string> read_file(const std::string& path, std::string& failure) {
  const host::base::UniqueFd fd = host::base::UniqueFd::adopt(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    failure = std::strerror(errno);
    return std::nullopt;
  }
  std::string content;
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got == 0) return content;
    if (got < 0) {
      if (errno == EINTR) continue;
      failure = std::strerror(errno);
      return std::nullopt;
    }
    content.append(buffer, static_cast<std::size_t>(got));
  }
}

// The active configuration path, or the message and code 1 when there is none.
std::optional<std::string> config_path_or_fail(std::ostream& err) {
  auto path = config_file_path(false);
  if (!path) {
    err << "Error determining config file path: " << path.error().text << '\n';
    return std::nullopt;
  }
  return std::move(path).value();
}

int action_list(std::ostream& out) {
  for (const product::BuiltinAction& action : product::builtin_actions())
    out << action.name << '\t' << action.description << '\n';
  return exit_ok;
}

// "send_text:hello" as the action list spells it: the words after the name's colons are its first arguments,
// before ARGS.
command::ActionRun colon_form(const command::ActionRun& action) {
  const std::string_view name{action.name};
  const auto colon = name.find(':');
  if (colon == std::string_view::npos) return action;
  command::ActionRun split{std::string{name.substr(0, colon)}, {}};
  std::string_view rest = name.substr(colon + 1);
  for (;;) {
    const auto next = rest.find(':');
    split.args.emplace_back(rest.substr(0, next));
    if (next == std::string_view::npos) break;
    rest.remove_prefix(next + 1);
  }
  split.args.insert(split.args.end(), action.args.begin(), action.args.end());
  return split;
}

int action_run(const Cli& cli, const command::ActionRun& given, const Modes& modes, std::ostream& out,
               std::ostream& err) {
  const command::ActionRun action = colon_form(given);
  // An action that has nothing to work with would do nothing and still report success.
  if (const product::BuiltinAction* builtin = product::find_builtin_action(action.name);
      builtin && !builtin->argument.empty()) {
    const bool given_any = std::any_of(action.args.begin(), action.args.end(),
                                       [](const std::string& arg) { return !arg.empty(); });
    if (!given_any) {
      err << "The action " << action.name << " needs its " << builtin->argument << ": velto action run "
          << action.name << ':' << builtin->argument << '\n';
      return exit_failure;
    }
  }
  if (auto code = modes.action_run_in_terminal(action, out, err)) return *code;
  // Without a terminal, or without a host to ask, a known action starts the
  // application, which hands it to a window (its own, or a running one's).
  if (!product::is_builtin_action(action.name)) {
    err << "Unsupported action name: " << action.name << '\n' << list_hint;
    return exit_failure;
  }
  return modes.run(cli);
}

int config_show(const Cli& cli, const command::ConfigShow& show, std::ostream& out, std::ostream& err) {
  if (show.defaults) {
    out << product::default_config_text() << '\n';
    return exit_ok;
  }
  const auto path = config_path_or_fail(err);
  if (!path) return exit_failure;
  std::string failure;
  const auto content = read_file(*path, failure);
  if (!content) {
    err << "Error reading config file at " << *path << ": " << failure << '\n';
    return exit_failure;
  }
  out << *content << '\n';
  if (!cli.config_set_overrides.empty()) {
    // The entries were checked before any subcommand ran.
    auto joined = join_set_overrides(cli.config_set_overrides);
    if (joined && !joined.value().empty()) out << "\n# CLI overrides\n" << joined.value() << '\n';
  }
  return exit_ok;
}

int config_get(const Cli& cli, const command::ConfigGet& get, std::ostream& out, std::ostream& err) {
  const auto path = config_path_or_fail(err);
  if (!path) return exit_failure;
  auto settings = parse_config_lines(product::default_config_text());
  std::string ignored;
  // An unreadable file counts as an empty one here.
  for (auto& [key, value] : parse_config_lines(read_file(*path, ignored).value_or(std::string{}))) {
    settings.insert_or_assign(key, std::move(value));
  }
  if (auto pairs = check_set_override(cli.config_set_overrides)) {
    for (auto& [key, value] : pairs.value()) settings.insert_or_assign(key, std::move(value));
  }
  const auto found = settings.find(get.key);
  if (found == settings.end()) {
    err << "Config key not found: " << get.key << '\n';
    return exit_failure;
  }
  out << found->second << '\n';
  return exit_ok;
}

int config_command(const Cli& cli, const command::Config& config, std::ostream& out, std::ostream& err) {
  if (const auto* show = std::get_if<command::ConfigShow>(&config.what))
    return config_show(cli, *show, out, err);
  if (const auto* get = std::get_if<command::ConfigGet>(&config.what)) return config_get(cli, *get, out, err);
  const auto path = config_path_or_fail(err);
  if (!path) return exit_failure;
  out << *path << '\n';
  return exit_ok;
}

}  // namespace

int main_entry(const std::vector<std::string>& args, const Modes& modes, std::ostream& out,
               std::ostream& err) {
  // 1. The git credential helper: chosen by the exact first word, before any parsing.
  if (args.size() > 1 && args[1] == "git-credential") {
    modes.git_credential_helper(args.size() > 2 ? args[2] : std::string{});
    return exit_ok;
  }
  // 2. The askpass helper: chosen by the mere presence of VELTO_RUN_SESSION.
  if (const char* session = std::getenv("VELTO_RUN_SESSION")) {
    return modes.askpass_client(session, std::vector<std::string>(std::next(args.begin()), args.end()));
  }

  // 3. The command line.
  CliParse parsed = parse_command_line(args);
  if (auto* exit = std::get_if<CliExit>(&parsed)) {
    out << exit->out;
    err << exit->err;
    return exit->code;
  }
  const Cli& cli = std::get<Cli>(parsed);

  // 4. mcp and hook look at neither --config nor --set.
  if (cli.command) {
    if (std::holds_alternative<command::Mcp>(*cli.command)) return modes.mcp_serve();
    if (std::holds_alternative<command::Hook>(*cli.command)) return exit_ok;
  }

  // 5, 6. --config and --set reach this process and everything it starts.
  if (cli.config) ::setenv(config_path_var, cli.config->c_str(), 1);
  auto joined = join_set_overrides(cli.config_set_overrides);
  if (!joined) {
    err << joined.error().text << '\n';
    return exit_failure;
  }
  if (!joined.value().empty()) ::setenv(config_set_overrides_var, joined.value().c_str(), 1);

  // 7. The subcommand.
  if (!cli.command || std::holds_alternative<command::Run>(*cli.command)) return modes.run(cli);
  if (const auto* action = std::get_if<command::Action>(&*cli.command)) {
    if (std::holds_alternative<command::ActionList>(action->what)) return action_list(out);
    return action_run(cli, std::get<command::ActionRun>(action->what), modes, out, err);
  }
  return config_command(cli, std::get<command::Config>(*cli.command), out, err);
}

}  // namespace velto::app
