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
#include "src/shell/window_state.h"

namespace velto::shell::plugins {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string failure(std::string_view what, const std::string& path, const std::error_code& error) {
  return std::string{what} + " " + path + ": " + error.message();
}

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

// One watch: a monitor per watched path, all reporting to the caller's channel.
struct Watch {
  std::vector<GFileMonitor*> monitors;
  Channel channel;
  ~Watch() {
    for (GFileMonitor* monitor : monitors) {
      g_file_monitor_cancel(monitor);
      g_signal_handlers_disconnect_matched(monitor, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
      g_object_unref(monitor);
    }
  }
};

// The watches by id; main thread only.
struct Watches {
  std::uint32_t next_id = 1;
  std::map<std::uint32_t, std::unique_ptr<Watch>> by_id;
};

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

void on_changed(GFileMonitor*, GFile* file, GFile* other, GFileMonitorEvent event, gpointer data) {
  auto* watch = static_cast<Watch*>(data);
  json paths = json::array();
  for (GFile* each : {file, other}) {
    if (!each) continue;
    if (char* path = g_file_get_path(each)) {
      paths.push_back(path);
      g_free(path);
    }
  }
  watch->channel.send_json({{"type", event_type(event)}, {"paths", std::move(paths)}});
}

// {paths (list of texts), options {delayMs}, onEvent (channel)} → the watch's id. A directory is watched with
// its entries; its subdirectories are not followed.
void watch(Watches& watches, Invocation& call) {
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
  auto entry = std::make_unique<Watch>(Watch{{}, *channel});
  for (const json& path : *paths) {
    if (!path.is_string()) continue;
    GFile* file = g_file_new_for_path(path.get_ref<const std::string&>().c_str());
    GError* error = nullptr;
    GFileMonitor* monitor = g_file_monitor(file, G_FILE_MONITOR_WATCH_MOVES, nullptr, &error);
    g_object_unref(file);
    if (!monitor) {
      std::string text = "Could not watch " + path.get<std::string>() + ": " + (error ? error->message : "");
      if (error) g_error_free(error);
      call.resolver.reject(text);
      return;
    }
    g_file_monitor_set_rate_limit(monitor, delay_ms);
    g_signal_connect(monitor, "changed", G_CALLBACK(on_changed), entry.get());
    entry->monitors.push_back(monitor);
  }
  const std::uint32_t id = watches.next_id++;
  watches.by_id.emplace(id, std::move(entry));
  call.resolver.resolve(id);
}

bool handle(Watches& watches, std::string_view command, Invocation& call) {
  const json& args = args_of(call);
  if (command == "watch") {
    watch(watches, call);
    return true;
  }
  auto path = text_arg(args, "path");
  if (!path) {
    call.resolver.reject("plugin:fs|" + std::string{command} + " takes a path");
    return true;
  }
  const json& options = options_of(args);
  std::error_code error;
  if (command == "exists") {
    call.resolver.resolve(fs::exists(fs::symlink_status(*path, error)));
  } else if (command == "mkdir") {
    if (bool_arg(options, "recursive")) {
      fs::create_directories(*path, error);
    } else {
      fs::create_directory(*path, error);
    }
    if (error) return call.resolver.reject(failure("Could not make the directory", *path, error)), true;
    call.resolver.resolve(nullptr);
  } else if (command == "read_dir") {
    json entries = json::array();
    for (fs::directory_iterator it{*path, error}, end; !error && it != end; it.increment(error)) {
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
      file.flush();
      if (!file) return call.resolver.reject("Could not write " + *path + ": " + std::strerror(errno)), true;
    } else if (auto written = write_file_atomically(*path, *data); !written) {
      return call.resolver.reject("Could not write " + *path + ": " + written.error().text()), true;
    }
    call.resolver.resolve(nullptr);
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

void add_fs_plugin(Application& app) {
  auto watches = std::make_shared<Watches>();
  app.add_plugin("fs", [watches](std::string_view command, Invocation& call) {
    return handle(*watches, command, call);
  });
  // Closing a resource ends a watch.
  app.add_plugin("resources", [watches](std::string_view command, Invocation& call) {
    if (command != "close") return false;
    const json& args = args_of(call);
    auto rid = args.find("rid");
    if (rid != args.end() && rid->is_number_unsigned()) watches->by_id.erase(rid->get<std::uint32_t>());
    call.resolver.resolve(nullptr);
    return true;
  });
}

}  // namespace velto::shell::plugins
