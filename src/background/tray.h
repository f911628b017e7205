// The tray over the application indicator library, which is loaded at run
// time by name (libayatana-appindicator3, else libappindicator3), so that the
// application starts on a desktop that has neither: adding an icon then fails
// with a text that says so.
//
// Event-loop thread (the library works on GTK's objects); the menu's events
// come back on that thread. `has_icon` may be asked from any thread.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/base/result.h"
#include "src/background/background.h"

namespace velto {

// The few entry points of the indicator library that the tray calls.
struct IndicatorLibrary {
  void* handle = nullptr;
  std::string name;  // the library that was loaded
  void* (*indicator_new)(const char* id, const char* icon_name, int category) = nullptr;
  void (*set_status)(void* indicator, int status) = nullptr;
  void (*set_menu)(void* indicator, void* menu) = nullptr;
  void (*set_title)(void* indicator, const char* title) = nullptr;
};

inline constexpr const char* k_indicator_libraries[] = {"libayatana-appindicator3.so.1",
                                                        "libappindicator3.so.1"};

// Loads the first of `names` that loads and has every entry point; the failure
// names what was tried.
host::base::Result<std::shared_ptr<IndicatorLibrary>, std::string> load_indicator_library(
    std::span<const char* const> names = k_indicator_libraries);

class IndicatorTray final : public Tray {
 public:
  IndicatorTray();
  ~IndicatorTray() override;
  IndicatorTray(const IndicatorTray&) = delete;
  IndicatorTray& operator=(const IndicatorTray&) = delete;

  bool has_icon(std::string_view id) override;
  host::base::Result<void, std::string> add_icon(Icon icon) override;
  void remove_icon(std::string_view id) override;

 private:
  struct Shown;
  std::shared_ptr<IndicatorLibrary> m_library;  // loaded with the first icon
  std::mutex m_icons_mutex;                     // guards the table, not the icons
  std::map<std::string, std::unique_ptr<Shown>, std::less<>> m_icons;
};

}  // namespace velto
