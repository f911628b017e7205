// The window shell's plugins that pages call as "plugin:NAME|COMMAND", each the small layer that Velto's
// interface needs: OS information, the clipboard (text and images), file access and watching, the opener of
// URLs and paths, dialogs, notification permission, paths, events between pages and the calling window's own
// controls. A command that a plugin does not offer is answered as such by the application.
//
// Main thread: every handler runs on the event loop; what waits (the clipboard, a dialog) answers from a
// callback later.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velto::shell {
class Application;
class AssetScope;
}  // namespace velto::shell

namespace velto::shell::plugins {

void add_os_plugin(Application& app);
void add_clipboard_plugin(Application& app);
void add_fs_plugin(Application& app);
void add_opener_plugin(Application& app);
void add_dialog_plugin(Application& app);
void add_notification_plugin(Application& app);
void add_path_plugin(Application& app);
void add_event_plugin(Application& app);
void add_window_plugin(Application& app);

// The scopes of the opener: what "open_url" may open.
bool opener_allows_url(std::string_view url);

// The path that a file-system command works on: `given` with its "." and ".." steps taken, when it is
// absolute and the scope allows it; none otherwise.
std::optional<std::string> fs_scoped_path(const AssetScope& scope, std::string_view given);

// The locale as a BCP 47 tag ("en-US") from a POSIX locale name ("en_US.UTF-8"); empty for "C" and "POSIX".
std::string bcp47_locale(std::string_view posix);

}  // namespace velto::shell::plugins
