// Background mode: the application keeps running when its last window closes,
// with a tray icon from whose menu the user opens a window again or quits, and
// it is registered to start at login without a window. The web interface turns
// the mode on and off (`background_set`) and hides its last visible window
// (`background_hide_window`).
//
// `background_set` and `tray_menu_handler` run on the event-loop thread;
// `background_hide_window` runs as a task; `BackgroundState` may be read from
// any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/base/guarded.h"
#include "host/base/result.h"
#include "src/quit/handshake.h"
#include "src/windows/windows.h"

namespace velto {

// The window shell's tray: icons by id, each with a tooltip, an optional image
// and a menu whose item events come back by item id on the event-loop thread.
class Tray {
 public:
  struct MenuItem {
    std::string id;
    std::string text;
  };
  struct Icon {
    std::string id;
    std::string tooltip;
    std::optional<std::filesystem::path> image;
    std::vector<MenuItem> menu;
    std::function<void(const std::string& item_id)> on_menu;
  };

  virtual ~Tray() = default;
  virtual bool has_icon(std::string_view id) = 0;
  // Builds and shows the icon; the failure text of the first step that failed.
  virtual host::base::Result<void, std::string> add_icon(Icon icon) = 0;
  virtual void remove_icon(std::string_view id) = 0;
};

// The window shell's start at login: an entry that starts the application
// with "--background" when the user logs in.
class StartAtLogin {
 public:
  virtual ~StartAtLogin() = default;
  virtual host::base::Result<void, std::string> enable() = 0;
  virtual host::base::Result<void, std::string> disable() = 0;
};

// Background mode: none until the web interface first says, then on or off.
class BackgroundState {
 public:
  bool is_on() const {
    return m_mode.with([](const std::optional<bool>& mode) { return mode.value_or(false); });
  }
  std::optional<bool> mode() const {
    return m_mode.with([](const std::optional<bool>& mode) { return mode; });
  }

 private:
  friend void background_set(BackgroundState&, struct BackgroundServices&, bool);
  host::base::Guarded<std::optional<bool>> m_mode;
};

// What background mode works with, all of the application's life.
struct BackgroundServices {
  Windows& windows;
  Tray& tray;
  StartAtLogin& start_at_login;
  quit::QuitState& quit;
  // Starts a task on the shared async runtime.
  std::function<void(std::function<void()>)> spawn;
  // The application's default window icon, when it has one.
  std::optional<std::filesystem::path> icon_image;
};

inline constexpr std::string_view k_background_icon = "background";

// The inline command `background_set` {"on"}.
void background_set(BackgroundState& state, BackgroundServices& services, bool on);

// The task command `background_hide_window`: hides the calling window when it
// is the last visible one and the tray icon exists. True when it was hidden;
// the window shell's text when hiding failed.
host::base::Result<bool, std::string> background_hide_window(BackgroundServices& services,
                                                             std::string_view caller_label);

// The tray menu's items: "background-open" and "background-quit".
void tray_menu_handler(BackgroundServices& services, std::string_view item_id);

// Switches the entry; a failure is only logged.
void set_start_at_login(StartAtLogin& start_at_login, bool on);

}  // namespace velto
