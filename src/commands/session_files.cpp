#include "src/commands/session_files.h"

#include <utility>

#include "host/wire/responses.h"
#include "src/hosts/routing.h"
#include "src/hosts/wire_json.h"

namespace velto::commands {

namespace wire = host::wire;

JsonResult session_read_text_file(hosts::HostState& hosts, std::string_view window, std::string terminal_id,
                                  std::string path, std::optional<uint64_t> max_bytes) {
  auto response = VELTO_TRY(hosts::ask_terminal_host(
      hosts, window, wire::Request{wire::request::ReadTextFile{std::move(terminal_id), std::move(path), max_bytes}}));
  auto file = VELTO_TRY(hosts::expect_response<wire::response::TextFile>(std::move(response)));
  return hosts::to_window_json(static_cast<const wire::TextFile&>(file));
}

JsonResult session_list_dir(hosts::HostState& hosts, std::string_view window, std::string terminal_id,
                            std::string path, std::string query, std::optional<wire::ListDirKind> kind) {
  auto response = VELTO_TRY(hosts::ask_terminal_host(
      hosts, window,
      wire::Request{wire::request::ListDir{std::move(terminal_id), std::move(path), std::move(query), kind}}));
  auto dir = VELTO_TRY(hosts::expect_response<wire::response::Dir>(std::move(response)));
  return hosts::to_window_json(dir.entries);
}

JsonResult session_watch_path(hosts::HostState& hosts, std::string_view window, std::string terminal_id,
                              std::string path, hosts::ChannelPtr on_change) {
  auto [route, connection] = VELTO_TRY(hosts.route_connection(terminal_id, window));
  const std::shared_ptr<hosts::HostShared>& shared = hosts.shared();
  const uint64_t watch = shared->next_watch.fetch_add(1);
  // The bindings are captured by name: clang does not yet let a lambda capture a structured binding.
  shared->path_watches.with([&, &route = route, &connection = connection](auto& watches) {
    watches.insert_or_assign(watch, hosts::PathWatch{terminal_id, route.host, std::move(on_change),
                                                     connection->serial(), std::string{window}});
  });
  auto asked = connection->ask(wire::Request{wire::request::WatchPath{terminal_id, std::move(path), watch}});
  auto still_there = [&](bool remove) {
    return shared->path_watches.with([&](auto& watches) {
      auto found = watches.find(watch);
      if (found == watches.end()) return false;
      if (remove) watches.erase(found);
      return true;
    });
  };
  if (!asked) {
    still_there(true);
    return std::move(asked).error();
  }
  // Unwatched or lost while the host was asked: the host is told to drop a watch that nobody holds.
  if (!still_there(false)) (void)connection->post(wire::Request{wire::request::UnwatchPath{watch}});
  return nlohmann::ordered_json(watch);
}

JsonResult session_unwatch_path(hosts::HostState& hosts, uint64_t watch) {
  VELTO_TRY(hosts::unwatch_path_blocking(hosts, watch));
  return nlohmann::ordered_json(nullptr);
}

}  // namespace velto::commands
