// Velto's application context: the values the window shell starts Velto with.
#include <cstdlib>
#include <string>
#include <string_view>

#include "src/shell/app_context.h"
#include "velto_build_info.h"

namespace velto::shell {
namespace {

// The views and the list own nothing. The list's array lives as long as the object it initialises,
// which suits a table at namespace scope; a copy of a temporary entry would be left with a
// dangling list.
struct PluginCommands {
  std::string_view plugin;
  std::initializer_list<std::string_view> commands;
};

// The window shell's own commands that every Velto window may call.
const PluginCommands k_allowed[] = {
    {"app",
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
      "supports_multiple_windows", "shell_version", "version"}},
    {"clipboard-manager",
     {"read_image", "read_primary_text", "read_text", "write_primary_text", "write_text"}},
    {"dialog", {"open"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"fs",
     {"exists", "mkdir", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
      "read_text_file_lines_next", "remove", "replace_text_file", "watch", "write_text_file"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"log", {"log"}},
    {"menu",
     {"append",
      "create_default",
      "get",
      "insert",
      "is_checked",
      "is_enabled",
      "items",
      "new",
      "popup",
      "prepend",
      "remove",
      "remove_at",
      "set_accelerator",
      "set_as_app_menu",
      "set_as_help_menu_for_nsapp",
      "set_as_window_menu",
      "set_as_windows_menu_for_nsapp",
      "set_checked",
      "set_enabled",
      "set_icon",
      "set_text",
      "text"}},
    {"notification",
     {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
      "is_permission_granted", "list_channels", "notify", "permission_state", "register_action_types",
      "register_listener", "remove_active", "remove_listener", "request_permission", "show"}},
    {"opener", {"open_path", "open_url", "reveal_item_in_dir"}},
    {"os", {"arch", "exe_extension", "family", "hostname", "locale", "os_type", "platform", "version"}},
    {"path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
    {"resources", {"close"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
      "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
      "set_visible"}},
    {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window",
     {"activity_name",
      "available_monitors",
      "close",
      "current_monitor",
      "cursor_position",
      "destroy",
      "get_all_windows",
      "inner_position",
      "inner_size",
      "internal_set_caret_shown",
      "internal_toggle_maximize",
      "is_always_on_top",
      "is_closable",
      "is_decorated",
      "is_enabled",
      "is_focused",
      "is_fullscreen",
      "is_maximizable",
      "is_maximized",
      "is_minimizable",
      "is_minimized",
      "is_resizable",
      "is_visible",
      "maximize",
      "minimize",
      "monitor_from_point",
      "outer_position",
      "outer_size",
      "primary_monitor",
      "scale_factor",
      "scene_identifier",
      "set_focus",
      "start_dragging",
      "theme",
      "title",
      "unmaximize"}},
};

// Goes both into "img-src" and into the context's avatar_service. The two must be the same text,
// because use_avatar_service finds the source to replace by comparing them.
constexpr const char* k_avatar_service = "https://www.gravatar.com";

// Empty when HOME is not set; building a string straight from the null pointer would be undefined
// behaviour.
std::string home_directory() {
  const char* home = std::getenv("HOME");
  return home ? std::string{home} : std::string{};
}

}  // namespace

// Fills the context from constants, build information and the HOME variable. HOME is read during
// the call, so a later change to it does not reach the scopes built here.
AppContext velto_app_context() {
  AppContext context;
  context.product = ProductData{
      .name = "Velto",
      .version = std::string{build_info::version},
      .identifier = std::string{build_info::app_id},
      .description = "A terminal workspace for focused daily shell work",
  };
  // A directive that is present replaces "default-src" for its kind of content and does not add to
  // it. So 'unsafe-inline' does not extend to scripts, and "img-src" has to repeat 'self', "data:"
  // and "blob:". 'wasm-unsafe-eval' permits compiling WebAssembly without permitting eval of
  // JavaScript text.
  context.csp = {
      {"default-src",
       {"'self'",
        "blob:", "data:", "filesystem:", "ws:", "wss:", "http:", "https:", "velto:", "'unsafe-inline'"}},
      {"script-src", {"'self'", "'wasm-unsafe-eval'"}},
      {"img-src", {"'self'", k_avatar_service, "asset:", "file:", "data:", "blob:"}},
  };
  context.avatar_service = k_avatar_service;
  // "$HOME" stays in the patterns as plain text; the home directory is handed over beside them as
  // the second argument.
  context.asset_scope = AssetScope{
      {"**/*", "$HOME/.velto/**", "$HOME/.velto-dev/**", "$HOME/.velto/shell-integration/zsh/.zshrc",
       "$HOME/.velto-dev/shell-integration/zsh/.zshrc"},
      home_directory()};
  // "/**" reaches every absolute path: a "*" of the scope also matches names that begin with a dot, so that
  // the shells' own dot files (history import) stay readable.
  context.fs_scope = AssetScope{{"$HOME/.velto", "$HOME/.velto/velto.config", "$HOME/.velto-dev",
                                 "$HOME/.velto-dev/velto.config", "/", "/**"},
                                home_directory()};
  context.capability.windows = {"main", "win-*"};
  // Flattens the table into "plugin|command" names: "fs" with "exists" becomes "fs|exists". The
  // prefix keeps equal command names apart, such as "remove" in both "fs" and "menu" or "new" in
  // "image", "menu" and "tray". A command added to the table needs no other change here.
  for (const PluginCommands& group : k_allowed) {
    for (std::string_view command : group.commands) {
      context.capability.commands.push_back(std::string{group.plugin} + "|" + std::string{command});
    }
  }
  context.assets = ui_assets();
  // Paths run from the smallest size to the largest, "/assets/icons/velto-16.png" first and
  // "/assets/icons/velto-512.png" last.
  for (int size : {16, 24, 32, 48, 64, 128, 256, 512}) {
    context.window_icons.push_back("/assets/icons/velto-" + std::to_string(size) + ".png");
  }
  return context;
}

// Moves the avatar service to another origin in both places that name it, the image policy and the
// context's own field. Changing only the field would leave the policy allowing the old origin and
// not the new one. It compares with the current field and not with the constant, so it can be
// called again to move on from an origin set earlier.
void use_avatar_service(AppContext& context, std::string origin) {
  for (CspDirective& directive : context.csp) {
    // Other directives are left alone, even if one of them lists the same origin.
    if (directive.name != "img-src") continue;
    for (std::string& source : directive.sources) {
      // Copied, not moved, because another source may match as well and the field below still
      // needs the value.
      if (source == context.avatar_service) source = origin;
    }
  }
  // Has to come after the loop, which finds its matches by the old value.
  context.avatar_service = std::move(origin);
}

}  // namespace velto::shell
