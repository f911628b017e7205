/*
 * Gives pages the user's directories and simple path arithmetic. resolve_directory maps a name to
 * a GLib directory, with the application's identifier appended for the "app" names; the other
 * commands work on the text of a path through std::filesystem. Apart from the current directory
 * that "resolve" starts from, they look at nothing on disk, so a path need not exist.
 */
#include <glib.h>

#include <filesystem>

#include "src/shell/application.h"
#include "src/shell/plugins/args.h"
#include "src/shell/plugins/plugins.h"

namespace velto::shell::plugins {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The directories a page may ask for by name.
std::optional<std::string> directory_named(const Application& app, std::string_view name) {
  const std::string& id = app.context().product.identifier;
  if (name == "home") return std::string{g_get_home_dir()};
  if (name == "temp") return std::string{g_get_tmp_dir()};
  if (name == "data") return std::string{g_get_user_data_dir()};
  if (name == "config") return std::string{g_get_user_config_dir()};
  if (name == "cache") return std::string{g_get_user_cache_dir()};
  if (name == "appData") return (fs::path{g_get_user_data_dir()} / id).string();
  if (name == "appConfig") return (fs::path{g_get_user_config_dir()} / id).string();
  if (name == "appCache") return (fs::path{g_get_user_cache_dir()} / id).string();
  // The same layout as app_log_dir builds: data directory, identifier, then "logs".
  if (name == "appLog") return (fs::path{g_get_user_data_dir()} / id / "logs").string();
  return std::nullopt;
}

std::vector<std::string> texts_of(const json& args, std::string_view key) {
  std::vector<std::string> texts;
  // A missing key or a value that is no array gives an empty list, and entries that are not text
  // are skipped.
  if (auto it = args.find(key); it != args.end() && it->is_array()) {
    for (const json& each : *it) {
      if (each.is_string()) texts.push_back(each.get<std::string>());
    }
  }
  return texts;
}

}  // namespace

void add_path_plugin(Application& app) {
  app.add_plugin("path", [&app](std::string_view command, Invocation& call) {
    const json& args = args_of(call);
    if (command == "resolve_directory") {
      auto name = text_arg(args, "directory");
      auto dir = name ? directory_named(app, *name) : std::nullopt;
      if (!dir) return call.resolver.reject("plugin:path|resolve_directory knows no such directory"), true;
      call.resolver.resolve(*dir);
      return true;
    }
    if (command == "join" || command == "resolve") {
      // An absolute part replaces what was joined so far: "a" and "/b" give "/b". From "/work",
      // resolving "a" and "../b" gives "/work/b".
      fs::path joined = command == "resolve" ? fs::current_path() : fs::path{};
      for (const std::string& part : texts_of(args, "paths")) joined /= part;
      call.resolver.resolve(joined.lexically_normal().string());
      return true;
    }
    auto path = text_arg(args, "path");
    if (!path) return call.resolver.reject("plugin:path|" + std::string{command} + " takes a path"), true;
    fs::path p{*path};
    if (command == "dirname") {
      call.resolver.resolve(p.parent_path().string());
    } else if (command == "basename") {
      std::string base = p.filename().string();
      // With "/a/b.txt" and the ext ".txt" the answer is "b"; an ext that does not match leaves
      // the name whole.
      if (auto ext = text_arg(args, "ext"); ext && base.ends_with(*ext))
        base.resize(base.size() - ext->size());
      call.resolver.resolve(base);
    } else if (command == "extname") {
      const std::string ext = p.extension().string();
      // extension() keeps the dot, so ".gz" is answered as "gz". The empty case is split off
      // because substr(1) on an empty string throws.
      call.resolver.resolve(ext.empty() ? ext : ext.substr(1));
    } else if (command == "is_absolute") {
      call.resolver.resolve(p.is_absolute());
    } else if (command == "normalize") {
      call.resolver.resolve(p.lexically_normal().string());
    } else {
      return false;
    }
    return true;
  });
}

}  // namespace velto::shell::plugins
