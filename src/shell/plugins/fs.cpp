/*
 * Serves file commands and directory watches to pages, within the paths that the application's
 * scope allows. A command's path is first normalised and judged, and the file work then uses that
 * judged path rather than the text given. Most commands do their work and answer at once; a watch
 * instead leaves GIO monitors behind that report to the caller's channel until the page closes the
 * watch's id through the "resources" plugin. The two plugins share one table of watches for this.
 */
#include <gio/gio.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <system_error>
#include <vector>

#include "src/shell/application.h"
#include "src/shell/plugins/args.h"
#include "src/shell/plugins/plugins.h"
#include "src/shell/text_file.h"
#include "src/shell/window_state.h"

namespace velto::shell::plugins {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string failure(std::string_view what, const std::string& path, const std::error_code& error) {
  return std::string{what} + " " + path + ": " + error.message();
}

std::string outside_scope(std::string_view command, const std::string& path) {
  return "plugin:fs|" + std::string{command} + " may not reach " + path;
}

// `error` is filled in just when nothing is returned. An empty file is no error: inserting its
// empty buffer sets the fail bit on `content`, not on `file`, so testing `content` here would
// wrongly refuse empty files.
std::optional<std::string> read_bytes(const std::string& path, std::string& error) {
  std::ifstream file{path, std::ios::binary};
  if (!file) {
    error = "Could not read " + path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  std::ostringstream content;
  content << file.rdbuf();
  if (file.bad()) {
    error = "Could not read " + path + ": the file could not be read";
    return std::nullopt;
  }
  return std::move(content).str();
}

// One watched path. A directory is watched with its entries. A file is watched through the directory that
// holds it, so that it stays watched when it is replaced by a rename (as every settings write does) or
// removed and made again; only the events of that one name are passed on.
struct Watch;
// The address of this object is the user data of the monitor's signal, so it must not move. That
// is why a watch holds these through unique_ptr: its vector may grow without moving them.
struct Monitored {
  Watch* watch = nullptr;
  GFileMonitor* monitor = nullptr;
  // The watched file's path, or empty for a watched directory.
  std::string file;
};

// One watch: a monitor per watched path, all reporting to the caller's channel.
struct Watch {
  std::vector<std::unique_ptr<Monitored>> monitors;
  Channel channel;
  explicit Watch(Channel to) : channel{std::move(to)} {}
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;
  ~Watch() {
    // This body runs before the members are destroyed, so each `monitored` is still alive while
    // its handler is found by that pointer and removed. Dropping our reference alone would not be
    // enough: a monitor that something else still holds could call the handler with a freed
    // pointer.
    for (const auto& monitored : monitors) {
      g_file_monitor_cancel(monitored->monitor);
      g_signal_handlers_disconnect_matched(monitored->monitor, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                           monitored.get());
      g_object_unref(monitored->monitor);
    }
  }
};

// The watches by id; main thread only.
struct Watches {
  std::uint32_t next_id = 1;
  std::map<std::uint32_t, std::unique_ptr<Watch>> by_id;
};

// One write can show up as two "modify" events, because both the change itself and the hint that
// changes are done map to it.
std::string_view event_type(GFileMonitorEvent event) {
  switch (event) {
    case G_FILE_MONITOR_EVENT_CREATED:
    case G_FILE_MONITOR_EVENT_MOVED_IN:
      return "create";
    case G_FILE_MONITOR_EVENT_DELETED:
    case G_FILE_MONITOR_EVENT_MOVED_OUT:
      return "remove";
    case G_FILE_MONITOR_EVENT_CHANGED:
    case G_FILE_MONITOR_EVENT_CHANGES_DONE_HINT:
      return "modify";
    case G_FILE_MONITOR_EVENT_RENAMED:
      return "rename";
    case G_FILE_MONITOR_EVENT_ATTRIBUTE_CHANGED:
      return "metadata";
    default:
      return "other";
  }
}

// Empty for a null file, as events without a second file have, and for a file without a local
// path.
std::string path_of(GFile* file) {
  if (!file) return {};
  char* path = g_file_get_path(file);
  std::string text = path ? path : "";
  g_free(path);
  return text;
}

// What an event in the directory of a watched file means for that file; empty when it is about another entry.
std::string_view file_event_type(GFileMonitorEvent event, const std::string& file, const std::string& name,
                                 const std::string& other) {
  // For a watched /a/s.json, renaming /a/tmp to /a/s.json arrives with `name` /a/tmp and `other`
  // /a/s.json and gives "create". Renaming /a/s.json to /a/old gives "remove". A rename between
  // two other names gives the empty text, which the caller drops.
  if (event == G_FILE_MONITOR_EVENT_RENAMED) {
    // A rename over the file brings its new text; a rename away takes the file.
    if (other == file) return "create";
    return name == file ? "remove" : "";
  }
  return name == file ? event_type(event) : "";
}

void on_changed(GFileMonitor*, GFile* file, GFile* other, GFileMonitorEvent event, gpointer data) {
  auto* monitored = static_cast<Monitored*>(data);
  const std::string name = path_of(file);
  const std::string other_name = path_of(other);
  if (!monitored->file.empty()) {
    std::string_view type = file_event_type(event, monitored->file, name, other_name);
    if (type.empty()) return;
    // Reports the watched path itself, so the temporary name of a replacing rename does not reach
    // the page.
    monitored->watch->channel.send_json({{"type", type}, {"paths", json::array({monitored->file})}});
    return;
  }
  // For a rename inside a watched directory this lists the old path, then the new one.
  json paths = json::array();
  for (const std::string& each : {name, other_name}) {
    if (!each.empty()) paths.push_back(each);
  }
  monitored->watch->channel.send_json({{"type", event_type(event)}, {"paths", std::move(paths)}});
}

// {paths (list of texts), options {delayMs}, onEvent (channel)} → the watch's id. A directory is watched with
// its entries; its subdirectories are not followed.
void watch(const AssetScope& scope, Watches& watches, Invocation& call) {
  const json& args = args_of(call);
  auto paths = args.find("paths");
  auto on_event = args.find("onEvent");
  std::optional<Channel> channel = on_event != args.end() ? call.channel(*on_event) : std::nullopt;
  if (paths == args.end() || !paths->is_array() || !channel) {
    call.resolver.reject("plugin:fs|watch takes a list of paths and a channel");
    return;
  }
  const json& options = options_of(args);
  const int delay_ms = options.value("delayMs", 2000);
  // Owns the monitors while the watch is being built. Any early return below destroys it and with
  // it the monitors already running, so a watch starts with all its paths or not at all.
  auto entry = std::make_unique<Watch>(*channel);
  for (const json& given : *paths) {
    // Entries that are not text are skipped rather than refused, so a list without any text still
    // yields an id, for a watch that reports nothing.
    if (!given.is_string()) continue;
    std::optional<std::string> path = fs_scoped_path(scope, given.get<std::string>());
    if (!path) return call.resolver.reject(outside_scope("watch", given.get<std::string>()));
    std::error_code ignored;
    // A path that does not exist counts as a file here, so its parent is watched and its later
    // creation is reported. For /a/s.json the monitor is on /a.
    const bool directory = fs::is_directory(*path, ignored);
    const std::string watched = directory ? *path : fs::path{*path}.parent_path().string();
    GFile* file = g_file_new_for_path(watched.c_str());
    GError* error = nullptr;
    GFileMonitor* monitor = g_file_monitor_directory(file, G_FILE_MONITOR_WATCH_MOVES, nullptr, &error);
    g_object_unref(file);
    if (!monitor) {
      std::string text = "Could not watch " + *path + ": " + (error ? error->message : "");
      if (error) g_error_free(error);
      call.resolver.reject(text);
      return;
    }
    g_file_monitor_set_rate_limit(monitor, delay_ms);
    // The pointer to the watch stays good after the move into the table below, which moves the
    // unique_ptr and not the Watch.
    auto monitored = std::make_unique<Monitored>(Monitored{entry.get(), monitor, directory ? "" : *path});
    g_signal_connect(monitor, "changed", G_CALLBACK(on_changed), monitored.get());
    entry->monitors.push_back(std::move(monitored));
  }
  const std::uint32_t id = watches.next_id++;
  watches.by_id.emplace(id, std::move(entry));
  call.resolver.resolve(id);
}

// {path, contents, expected (the text last read, or null: no file)} → {replaced, current}.
void replace_text(const std::string& path, Invocation& call) {
  const json& args = args_of(call);
  auto contents = text_arg(args, "contents");
  auto expected = args.find("expected");
  const bool expects_text = expected != args.end() && expected->is_string();
  // A missing `expected` passes like null and leaves `wanted` empty; a number or an object is
  // refused.
  if (!contents || (expected != args.end() && !expects_text && !expected->is_null())) {
    call.resolver.reject("plugin:fs|replace_text_file takes a path, the new text and the text expected");
    return;
  }
  std::optional<std::string> wanted;
  if (expects_text) wanted = expected->get<std::string>();
  auto outcome = replace_text_file(path, *contents, wanted);
  // Only an outcome without a value rejects the call. A `replaced` of false still resolves, with
  // `current` beside it, so the page has to look at the answer.
  if (!outcome) {
    call.resolver.reject("Could not write " + path + ": " + outcome.error().text());
    return;
  }
  call.resolver.resolve({{"replaced", outcome->replaced},
                         {"current", outcome->current ? json(*outcome->current) : json(nullptr)}});
}

// True means that the call has been answered here, false that the command is unknown. The path is
// checked before the command is recognised, so a new command below can rely on `path` being in
// scope; one that takes no single "path" has to come before that check, as "watch" does, which
// judges each of its paths itself.
bool handle(const AssetScope& scope, Watches& watches, std::string_view command, Invocation& call) {
  const json& args = args_of(call);
  if (command == "watch") {
    watch(scope, watches, call);
    return true;
  }
  auto given = text_arg(args, "path");
  if (!given) {
    call.resolver.reject("plugin:fs|" + std::string{command} + " takes a path");
    return true;
  }
  auto path = fs_scoped_path(scope, *given);
  if (!path) return call.resolver.reject(outside_scope(command, *given)), true;
  const json& options = options_of(args);
  std::error_code error;
  if (command == "exists") {
    // The link itself is looked at, not its target, so a dangling symlink exists.
    call.resolver.resolve(fs::exists(fs::symlink_status(*path, error)));
  } else if (command == "mkdir") {
    // A directory that is already there is a success either way. Without "recursive", a missing
    // parent is an error.
    if (bool_arg(options, "recursive")) {
      fs::create_directories(*path, error);
    } else {
      fs::create_directory(*path, error);
    }
    if (error) return call.resolver.reject(failure("Could not make the directory", *path, error)), true;
    call.resolver.resolve(nullptr);
  } else if (command == "read_dir") {
    json entries = json::array();
    // Both opening and stepping report through `error`, and either failure discards the entries
    // gathered so far and rejects the call.
    for (fs::directory_iterator it{*path, error}, end; !error && it != end; it.increment(error)) {
      // Kept apart from `error`, so an entry that vanishes during the listing does not fail the
      // whole of it. The first two tests follow links: a link to a directory has both isDirectory
      // and isSymlink true.
      std::error_code ignored;
      entries.push_back({{"name", it->path().filename().string()},
                         {"isDirectory", it->is_directory(ignored)},
                         {"isFile", it->is_regular_file(ignored)},
                         {"isSymlink", it->is_symlink(ignored)}});
    }
    if (error) return call.resolver.reject(failure("Could not list", *path, error)), true;
    call.resolver.resolve(entries);
  } else if (command == "read_file" || command == "read_text_file") {
    std::string text;
    auto bytes = read_bytes(*path, text);
    if (!bytes) return call.resolver.reject(text), true;
    if (command == "read_text_file") {
      call.resolver.resolve(*bytes);
    } else {
      // Bytes do not survive the way back to the page; Base64 text does.
      gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes->data()), bytes->size());
      call.resolver.resolve(std::string{encoded});
      g_free(encoded);
    }
  } else if (command == "write_text_file") {
    auto data = text_arg(args, "data");
    if (!data)
      return call.resolver.reject("plugin:fs|write_text_file takes a path and the text to write"), true;
    if (bool_arg(options, "append")) {
      std::ofstream file{*path, std::ios::binary | std::ios::app};
      file << *data;
      // The stream buffers what it is given; without the flush, a full disk would show up only
      // when the file closes, after the test below.
      file.flush();
      if (!file) return call.resolver.reject("Could not write " + *path + ": " + std::strerror(errno)), true;
    } else if (auto written = write_file_atomically(*path, *data); !written) {
      return call.resolver.reject("Could not write " + *path + ": " + written.error().text()), true;
    }
    call.resolver.resolve(nullptr);
  } else if (command == "replace_text_file") {
    replace_text(*path, call);
  } else if (command == "remove") {
    if (bool_arg(options, "recursive")) {
      fs::remove_all(*path, error);
    } else if (!fs::remove(*path, error) && !error) {
      error = std::make_error_code(std::errc::no_such_file_or_directory);
    }
    if (error) return call.resolver.reject(failure("Could not remove", *path, error)), true;
    call.resolver.resolve(nullptr);
  } else {
    return false;
  }
  return true;
}

}  // namespace

// Gives the normalised absolute path, or none when it is relative, contains a NUL or is out of
// scope. A NUL is refused because system calls would stop at it and use a shorter path than the
// one judged.
std::optional<std::string> fs_scoped_path(const AssetScope& scope, std::string_view given) {
  if (!given.starts_with('/') || given.find('\0') != std::string_view::npos) return std::nullopt;
  // The path is judged, and then used, with its "." and ".." steps taken, so that no step leaves the scope.
  std::string path = fs::path{given}.lexically_normal().string();
  // Normalising keeps a trailing slash: "/a/b/../c/" becomes "/a/c/" and then "/a/c", so the scope
  // sees one spelling of a directory. The size test keeps "/" itself from becoming empty.
  if (path.size() > 1 && path.ends_with('/')) path.pop_back();
  if (!scope.allows(path)) return std::nullopt;
  return path;
}

void add_fs_plugin(Application& app) {
  // Shared by both handlers below, so the table lives as long as either of them.
  auto watches = std::make_shared<Watches>();
  app.add_plugin("fs", [watches, scope = app.context().fs_scope](std::string_view command, Invocation& call) {
    return handle(scope, *watches, command, call);
  });
  // Closing a resource ends a watch.
  app.add_plugin("resources", [watches](std::string_view command, Invocation& call) {
    if (command != "close") return false;
    const json& args = args_of(call);
    auto rid = args.find("rid");
    // Erasing destroys the watch, which stops its monitors. An id that is unknown or already
    // closed erases nothing and still resolves, so closing twice does no harm.
    if (rid != args.end() && rid->is_number_unsigned()) watches->by_id.erase(rid->get<std::uint32_t>());
    call.resolver.resolve(nullptr);
    return true;
  });
}

}  // namespace velto::shell::plugins
