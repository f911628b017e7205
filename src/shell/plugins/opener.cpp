/*
 * Answers the pages' requests to open a web, mail or telephone address, a file, or the folder that
 * holds an item. Each command is reduced to one URI: an address has to pass the prefix check, and
 * a path has to be absolute and is turned into a file URI. The URI then goes to the desktop's
 * default handler, and the call is resolved with null or rejected with the reason.
 */
#include <gio/gio.h>

#include <filesystem>

#include "src/shell/application.h"
#include "src/shell/plugins/args.h"
#include "src/shell/plugins/plugins.h"
#include "src/shell/uri_launch.h"

namespace velto::shell::plugins {
namespace {

// Hands the address to the desktop's default handler; the failure's text, or empty.
std::string launch(const std::string& uri) {
  GError* error = nullptr;
  if (launch_default_for_uri(uri, &error)) return {};
  // A failure may come without an error object or with an empty message. Both get a fixed text,
  // because an empty result means success to the caller.
  std::string text = error ? error->message : "the desktop has no program for it";
  if (error) g_error_free(error);
  return text.empty() ? std::string{"the desktop has no program for it"} : text;
}

std::string file_uri(const std::string& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string text = uri ? uri : "";
  g_free(uri);
  return text;
}

}  // namespace

bool opener_allows_url(std::string_view url) {
  for (std::string_view prefix : {"mailto:", "tel:", "http://", "https://"}) {
    if (url.starts_with(prefix)) return true;
  }
  return false;
}

void add_opener_plugin(Application& app) {
  app.add_plugin("opener", [](std::string_view command, Invocation& call) {
    const nlohmann::json& args = args_of(call);
    std::string uri;
    // What the user knows the thing by, for the failure's text: the path of a file, else the address.
    std::string shown;
    if (command == "open_url") {
      auto url = text_arg(args, "url");
      // The comma expression rejects the call and still returns true: the command was recognised,
      // and false would say that this plugin does not offer it.
      if (!url) return call.resolver.reject("plugin:opener|open_url takes a url"), true;
      if (!opener_allows_url(*url)) {
        return call.resolver.reject("Velto opens only web, mail and telephone addresses, not " + *url), true;
      }
      uri = *url;
    } else if (command == "open_path" || command == "reveal_item_in_dir") {
      auto path = text_arg(args, "path");
      if (!path || !std::filesystem::path{*path}.is_absolute()) {
        return call.resolver.reject("plugin:opener|" + std::string{command} + " takes an absolute path"),
               true;
      }
      // Revealing an item opens the folder that holds it.
      shown = command == "open_path" ? *path : std::filesystem::path{*path}.parent_path().string();
      uri = file_uri(shown);
      if (uri.empty()) return call.resolver.reject("Could not open " + *path + ": it is no path"), true;
    } else {
      return false;
    }
    if (std::string failed = launch(uri); !failed.empty()) {
      call.resolver.reject("Could not open " + (shown.empty() ? uri : shown) + ": " + failed);
    } else {
      call.resolver.resolve(nullptr);
    }
    return true;
  });
}

}  // namespace velto::shell::plugins
