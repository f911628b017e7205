#include "src/background/background.h"

#include "host/base/log.h"

namespace velto {

namespace {

const auto& logger() {
  static const auto log = host::base::log::target("background");
  return log;
}

// True when an open window cannot be seen (a window whose visibility cannot be
// read counts as unseen), or when no window is open.
bool some_window_unseen(Windows& windows) {
  const auto labels = windows.labels();
  if (labels.empty()) return true;
  for (const auto& label : labels)
    if (!windows.is_visible(label)) return true;
  return false;
}

Tray::Icon background_icon(BackgroundServices& services) {
  return Tray::Icon{
      .id = std::string{k_background_icon},
      .tooltip = "Velto",
      .image = services.icon_image,
      .menu = {{"background-open", "Open Velto"}, {"background-quit", "Quit Velto"}},
      .on_menu = [&services](const std::string& item_id) { tray_menu_handler(services, item_id); },
  };
}

}  // namespace

void set_start_at_login(StartAtLogin& start_at_login, bool on) {
  auto switched = on ? start_at_login.enable() : start_at_login.disable();
  if (!switched) logger()->warn("Start at login could not be changed: {}", switched.error());
}

void background_set(BackgroundState& state, BackgroundServices& services, bool on) {
  // The lock is held while the icon is replaced, not while start at login is
  // switched or the windows are looked at.
  const auto changed = state.m_mode.with([&](std::optional<bool>& mode) -> std::optional<bool> {
    if (mode == on) return std::nullopt;
    mode = on;
    services.tray.remove_icon(k_background_icon);
    if (!on) return false;
    auto built = services.tray.add_icon(background_icon(services));
    if (!built) logger()->warn("Tray icon failed: {}", built.error());
    return built.ok();
  });
  if (!changed) return;
  const bool icon_shown = *changed;
  set_start_at_login(services.start_at_login, on);
  if (on && icon_shown) return;
  // Without a tray icon the user needs a window to see.
  if (some_window_unseen(services.windows)) services.windows.show_main_window();
}

host::base::Result<bool, std::string> background_hide_window(BackgroundServices& services,
                                                             std::string_view caller_label) {
  if (!services.tray.has_icon(k_background_icon)) return false;
  for (const auto& label : services.windows.labels())
    if (label != caller_label && services.windows.is_visible(label)) return false;
  if (auto hidden = services.windows.hide(caller_label); !hidden) return std::move(hidden).error();
  return true;
}

void tray_menu_handler(BackgroundServices& services, std::string_view item_id) {
  if (item_id == "background-open") {
    services.windows.show_main_window();
  } else if (item_id == "background-quit") {
    services.spawn([&services] { (void)quit::quit_and_exit(services.quit, services.windows); });
  }
}

}  // namespace velto
