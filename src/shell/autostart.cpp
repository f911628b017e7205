/*
 * Builds a desktop entry from the name, executable and arguments, and turns start at login on or
 * off by writing or removing that one file. The file itself is the state: is_enabled looks at the
 * disk on each call, so an entry deleted by other means reads as disabled. With an empty entry
 * path enable fails, while disable succeeds without doing anything.
 */
#include "src/shell/autostart.h"

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "src/shell/window_state.h"

namespace velto::shell {
namespace {

// One argument of an Exec line: quoted when it holds anything but plain characters.
std::string exec_argument(const std::string& arg) {
  // An empty argument is not plain: without its quotes it would vanish from the line and shift the
  // arguments after it.
  const bool plain = !arg.empty() && arg.find_first_of(" \t\n\"'\\><~|&;$*?#()`%=") == std::string::npos;
  if (plain) return arg;
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    // A percent sign starts a field code in an Exec line, so a literal one is doubled: 50% becomes
    // "50%%", quotes included.
    if (c == '%') {
      quoted += "%%";
      continue;
    }
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

Autostart::Autostart(std::string name, std::filesystem::path exe, std::vector<std::string> args,
                     std::filesystem::path entry_path)
    : m_name{std::move(name)},
      m_exe{std::move(exe)},
      m_args{std::move(args)},
      m_entry_path{std::move(entry_path)} {}

std::filesystem::path Autostart::default_entry_path(const std::string& identifier) {
  std::filesystem::path config;
  // A variable that is set but empty counts as unset, so the next choice is tried.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) {
    config = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    config = std::filesystem::path{home} / ".config";
  } else {
    return {};
  }
  return config / "autostart" / (identifier + ".desktop");
}

std::string Autostart::entry_text() const {
  std::string exec = exec_argument(m_exe.string());
  for (const std::string& arg : m_args) exec += " " + exec_argument(arg);
  return "[Desktop Entry]\nType=Application\nVersion=1.0\nName=" + m_name + "\nComment=" + m_name +
         " at login\nExec=" + exec +
         "\nStartupNotify=false\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
}

host::base::IoStatus Autostart::enable() const {
  if (m_entry_path.empty())
    return host::base::IoError::unsupported("there is no home directory for the entry");
  return write_file_atomically(m_entry_path.string(), entry_text());
}

host::base::IoStatus Autostart::disable() const {
  std::error_code error;
  // Removing a file that does not exist sets no error, so disabling twice succeeds.
  if (!m_entry_path.empty()) std::filesystem::remove(m_entry_path, error);
  if (error) return host::base::IoError::from_errno(error.value(), m_entry_path.string());
  return host::base::IoStatus::success();
}

bool Autostart::is_enabled() const {
  std::error_code error;
  return !m_entry_path.empty() && std::filesystem::is_regular_file(m_entry_path, error);
}

}  // namespace velto::shell
