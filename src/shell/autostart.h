// Start at login: a desktop entry in the user's autostart directory ("$XDG_CONFIG_HOME/autostart", else
// "~/.config/autostart") that starts the application's executable with fixed arguments when the desktop
// session begins.
//
// Managed state of the window shell; any thread (the file is written atomically, and the object holds no
// changing state).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "host/base/io_error.h"

namespace velto::shell {

class Autostart {
 public:
  // `name` is the application's name, `exe` the executable to start, `args` its arguments.
  Autostart(std::string name, std::filesystem::path exe, std::vector<std::string> args,
            std::filesystem::path entry_path);

  // The entry's default place for the application's identifier; empty when there is no home directory.
  static std::filesystem::path default_entry_path(const std::string& identifier);

  host::base::IoStatus enable() const;
  host::base::IoStatus disable() const;
  bool is_enabled() const;

  const std::filesystem::path& entry_path() const { return m_entry_path; }
  // The desktop entry's text.
  std::string entry_text() const;

 private:
  std::string m_name;
  std::filesystem::path m_exe;
  std::vector<std::string> m_args;
  std::filesystem::path m_entry_path;
};

}  // namespace velto::shell
