// Start at login through an XDG autostart entry: a desktop entry in the user's
// autostart directory that starts the application with "--background", so
// that it comes up after login without a window.
//
// The entry is named by the application's identifier, as its desktop entry is. Earlier builds named it
// "velto.desktop": switching either way removes that one, so an entry of an earlier build is moved to the new
// name at the next switch on and never left behind to start Velto twice.
//
// Any thread; the entry is written atomically and removed to switch off.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "src/background/background.h"

namespace velto {

class XdgStartAtLogin final : public StartAtLogin {
 public:
  // `entry` is the desktop file's path; `program` what it starts (none when the
  // running executable is unknown, which makes switching on fail).
  // `former` is where an earlier build kept the entry, removed whenever this one is switched.
  XdgStartAtLogin(std::filesystem::path entry, std::optional<std::filesystem::path> program,
                  std::optional<std::filesystem::path> icon = std::nullopt,
                  std::optional<std::filesystem::path> former = std::nullopt)
      : m_entry{std::move(entry)},
        m_program{std::move(program)},
        m_icon{std::move(icon)},
        m_former{std::move(former)} {}

  host::base::Result<void, std::string> enable() override;
  host::base::Result<void, std::string> disable() override;

 private:
  std::filesystem::path m_entry;
  std::optional<std::filesystem::path> m_program;
  std::optional<std::filesystem::path> m_icon;
  std::optional<std::filesystem::path> m_former;
};

// The autostart directory: "$XDG_CONFIG_HOME/autostart", else "~/.config/autostart"; none without a home.
std::optional<std::filesystem::path> autostart_directory();
// "<app id>.desktop" (dev.velto.app.desktop) in the autostart directory; none without a home.
std::optional<std::filesystem::path> autostart_entry_path();
// The entry's name before it followed the identifier.
inline constexpr const char* former_autostart_entry_name = "velto.desktop";
// The entry starts the program that the starter script names.
// `icon` is the application icon's file, when it has one.
std::unique_ptr<StartAtLogin> xdg_start_at_login(std::optional<std::filesystem::path> icon = std::nullopt);

// The entry's text for `program`, with the icon's file when there is one.
std::string autostart_entry_text(const std::filesystem::path& program,
                                 const std::optional<std::filesystem::path>& icon = std::nullopt);

}  // namespace velto
