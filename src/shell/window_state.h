// Window-state persistence: each window's size, position, maximized, decorations and full-screen flags, kept
// per label in one JSON file (".window-state.json") and restored when a window of that label is built again.
// Visibility is never kept.
//
// Plain data and file I/O; the Application calls it on the main thread.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "host/base/io_error.h"

namespace velto::shell {

struct WindowState {
  int width = 0;
  int height = 0;
  std::optional<int> x;
  std::optional<int> y;
  bool maximized = false;
  bool decorated = true;
  bool fullscreen = false;

  bool operator==(const WindowState&) const = default;
};

using WindowStates = std::map<std::string, WindowState, std::less<>>;

// The states in the file; a missing file gives none. A damaged file, or an entry that is not a state, is left
// out (and logged) rather than stopping the start.
WindowStates load_window_states(const std::string& path);

// Replaces the file atomically (a temporary file beside it, mode 0600, flushed, then renamed over it).
host::base::IoStatus save_window_states(const std::string& path, const WindowStates& states);

// The default place of the file: "$XDG_CONFIG_HOME/<identifier>/.window-state.json", else under
// "$HOME/.config"; empty when neither is known.
std::string default_window_state_path(const std::string& identifier);

// Writes `text` to `path` atomically: parent directories made, temporary file "<name>.<32 hex>.new" with mode
// 0600 (or the replaced file's own mode), flushed to disk, renamed over the target, and the directory
// flushed. No temporary file stays behind; a failure before the rename leaves the target as it was.
host::base::IoStatus write_file_atomically(const std::string& path, const std::string& text);

}  // namespace velto::shell
