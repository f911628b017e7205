/*
 * Carries the file commands of a window to the host of one of its terminals, in two layers. The
 * functions in `app::bodies` read the arguments from the call and move the work to the blocking
 * pool; those in `commands` ask the host there and turn its response into JSON. Reading and
 * listing are one question and one answer. A watch also has an entry in the shared `path_watches`
 * table, which must stay in step with the host while other threads may remove it.
 */
#include "src/commands/session_files.h"

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "host/wire/requests.h"
#include "host/wire/responses.h"
#include "src/app/command_call.h"
#include "src/app/host_handle.h"
#include "src/commands/bodies.h"
#include "src/commands/host_bodies.h"
#include "src/host_links/routing.h"
#include "src/host_links/wire_json.h"

namespace velto::commands {

namespace wire = host::wire;

JsonResult session_read_text_file(host_links::HostState& hosts, std::string_view window,
                                  std::string terminal_id, std::string path,
                                  std::optional<uint64_t> max_bytes) {
  auto response = VELTO_TRY(host_links::ask_terminal_host(
      hosts, window,
      wire::Request{wire::request::ReadTextFile{std::move(terminal_id), std::move(path), max_bytes}}));
  // The general response is narrowed to the one kind that fits the request; a failure here ends
  // the command like a failed question does.
  auto file = VELTO_TRY(host_links::expect_response<wire::response::TextFile>(std::move(response)));
  // The cast views the response as the plain wire type, which is what the JSON conversion is
  // given.
  return host_links::to_window_json(static_cast<const wire::TextFile&>(file));
}

JsonResult session_list_dir(host_links::HostState& hosts, std::string_view window, std::string terminal_id,
                            std::string path, std::string query, std::optional<wire::ListDirKind> kind) {
  auto response = VELTO_TRY(
      host_links::ask_terminal_host(hosts, window,
                                    wire::Request{wire::request::ListDir{
                                        std::move(terminal_id), std::move(path), std::move(query), kind}}));
  auto dir = VELTO_TRY(host_links::expect_response<wire::response::Dir>(std::move(response)));
  return host_links::to_window_json(dir.entries);
}

// Three steps: enter the watch, ask the host, then look whether the entry survived. The table's
// lock is not held while the host is asked, so the entry can vanish in between and has to be
// looked up again by its id.
JsonResult session_watch_path(host_links::HostState& hosts, std::string_view window, std::string terminal_id,
                              std::string path, host_links::ChannelPtr on_change) {
  auto [route, connection] = VELTO_TRY(hosts.route_connection(terminal_id, window));
  const std::shared_ptr<host_links::HostShared>& shared = hosts.shared();
  // The atomic step gives each caller its own id: with the counter at 7, this call gets 7 and the
  // next one 8.
  const uint64_t watch = shared->next_watch.fetch_add(1);
  // The bindings are captured by name: clang does not yet let a lambda capture a structured binding.
  shared->path_watches.with([&, &route = route, &connection = connection](auto& watches) {
    // `terminal_id` is copied, not moved, because the request below still needs it. The entry also
    // records the connection's serial, which ties it to the connection that is about to be asked.
    watches.insert_or_assign(watch, host_links::PathWatch{terminal_id, route.host, std::move(on_change),
                                                          connection->serial(), std::string{window}});
  });
  auto asked = connection->ask(wire::Request{wire::request::WatchPath{terminal_id, std::move(path), watch}});
  // True when the watch is still in the table; with `remove` it is erased under the same lock. It
  // searches anew each time, since an iterator kept from the insertion could be stale by now.
  auto still_there = [&](bool remove) {
    return shared->path_watches.with([&](auto& watches) {
      auto found = watches.find(watch);
      if (found == watches.end()) return false;
      if (remove) watches.erase(found);
      return true;
    });
  };
  if (!asked) {
    // Without this the table would keep an entry for a watch whose request failed. The result does
    // not matter: another thread may have removed the entry already.
    still_there(true);
    return std::move(asked).error();
  }
  // Unwatched or lost while the host was asked: the host is told to drop a watch that nobody holds.
  if (!still_there(false)) (void)connection->post(wire::Request{wire::request::UnwatchPath{watch}});
  // The id is returned even when the watch was dropped meanwhile.
  return nlohmann::ordered_json(watch);
}

JsonResult session_unwatch_path(host_links::HostState& hosts, uint64_t watch) {
  VELTO_TRY(host_links::unwatch_path_blocking(hosts, watch));
  return nlohmann::ordered_json(nullptr);
}

}  // namespace velto::commands

// The bodies of the session-file commands, which wait for the terminal's host on the blocking pool.

namespace velto::app::bodies {
namespace {

using host_links::HostState;
using nlohmann::ordered_json;

// "directory", "file", or none for a missing or null "kind".
Arg<std::optional<host::wire::ListDirKind>> list_dir_kind(CommandCall& call) {
  // The result has two layers: the outer one carries an argument error, the inner one is empty
  // when no kind was given.
  auto kind = VELTO_TRY(call.optional_value("kind"));
  if (!kind) return std::optional<host::wire::ListDirKind>{};
  // This check must come before the error text at the end, where `get<std::string>` would throw on
  // a number or a list.
  if (!kind->is_string())
    return CommandError::sentence(invalid_args("kind", call.command(), invalid_type(*kind, "a string")));
  if (*kind == "directory") return std::optional{host::wire::ListDirKind::directory};
  if (*kind == "file") return std::optional{host::wire::ListDirKind::file};
  // The match is exact, so "File" is refused as well: unknown variant `File`, expected `directory`
  // or `file`.
  return CommandError::sentence(invalid_args(
      "kind", call.command(),
      fmt::format("unknown variant `{}`, expected `directory` or `file`", kind->get<std::string>())));
}

}  // namespace

CommandResult session_read_text_file(CommandCall& call) {
  // The arguments are read before the work is handed over, so a bad one is answered without using
  // the pool. The closure captures copies and does not touch `call`.
  const std::string window = VELTO_TRY(call.window());
  auto hosts = VELTO_TRY(call.state<HostState>("hosts"));
  std::string terminal = VELTO_TRY(call.text("terminalId"));
  std::string path = VELTO_TRY(call.text("path"));
  auto max_bytes = VELTO_TRY(call.optional_u64("maxBytes"));
  return call.run_blocking([=] {
    return from_host_result(commands::session_read_text_file(*hosts, window, terminal, path, max_bytes));
  });
}

CommandResult session_list_dir(CommandCall& call) {
  const std::string window = VELTO_TRY(call.window());
  auto hosts = VELTO_TRY(call.state<HostState>("hosts"));
  std::string terminal = VELTO_TRY(call.text("terminalId"));
  std::string path = VELTO_TRY(call.text("path"));
  std::string query = VELTO_TRY(call.text("query"));
  auto kind = VELTO_TRY(list_dir_kind(call));
  return call.run_blocking([=] {
    return from_host_result(commands::session_list_dir(*hosts, window, terminal, path, query, kind));
  });
}

CommandResult session_watch_path(CommandCall& call) {
  const std::string window = VELTO_TRY(call.window());
  auto hosts = VELTO_TRY(call.state<HostState>("hosts"));
  std::string terminal = VELTO_TRY(call.text("terminalId"));
  std::string path = VELTO_TRY(call.text("path"));
  shell::Channel channel = VELTO_TRY(call.channel("onChange"));
  // Shared ownership lets the closure, which captures by copy, and the watch entry hold the same
  // channel.
  host_links::ChannelPtr on_change = std::make_shared<ShellWindowChannel>(std::move(channel));
  return call.run_blocking([=] {
    return from_host_result(commands::session_watch_path(*hosts, window, terminal, path, on_change));
  });
}

CommandResult session_unwatch_path(CommandCall& call) {
  auto hosts = VELTO_TRY(call.state<HostState>("hosts"));
  const uint64_t watch = VELTO_TRY(call.u64("watch"));
  return call.run_blocking([=] { return from_host_result(commands::session_unwatch_path(*hosts, watch)); });
}

}  // namespace velto::app::bodies
