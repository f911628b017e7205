#include "src/background/start_at_login.h"

#include <stdlib.h>

#include <system_error>

#include "host/base/atomic_file.h"
#include "src/product/starter.h"
#include "velto_build_info.h"

namespace velto {

namespace {

// One argument of an Exec line: quoted, with the characters that keep a
// meaning inside quotes escaped, and the field-code sign doubled. The desktop
// file's own string escaping then doubles every backslash once more.
std::string exec_argument(const std::string& text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  std::string escaped;
  for (const char c : quoted) {
    if (c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

// A plain string value of a desktop file: backslashes and control characters escaped.
std::string string_value(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    switch (c) {
      case '\\':
        escaped += "\\\\";
        break;
      case '\n':
        escaped += "\\n";
        break;
      case '\t':
        escaped += "\\t";
        break;
      case '\r':
        escaped += "\\r";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

host::base::Result<void, std::string> remove_entry(const std::optional<std::filesystem::path>& entry) {
  if (!entry) return host::base::Result<void, std::string>::success();
  std::error_code error;
  std::filesystem::remove(*entry, error);
  if (error) return entry->string() + ": " + error.message();
  return host::base::Result<void, std::string>::success();
}

}  // namespace

std::string autostart_entry_text(const std::filesystem::path& program,
                                 const std::optional<std::filesystem::path>& icon) {
  std::string text = "[Desktop Entry]\nType=Application\nName=Velto\n";
  if (icon) text += "Icon=" + string_value(icon->string()) + "\n";
  text += "Exec=" + exec_argument(program.string()) +
          " --background\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
  return text;
}

host::base::Result<void, std::string> XdgStartAtLogin::enable() {
  if (!m_program) return std::string{"the running program is unknown"};
  if (auto written =
          host::base::write_file_atomically(m_entry, autostart_entry_text(*m_program, m_icon), 0644);
      !written)
    return written.error().text();
  // Only once the new entry is in place, so that a failure never leaves the user without one.
  return remove_entry(m_former);
}

host::base::Result<void, std::string> XdgStartAtLogin::disable() {
  if (auto removed = remove_entry(m_entry); !removed) return removed;
  return remove_entry(m_former);
}

std::optional<std::filesystem::path> autostart_directory() {
  std::filesystem::path config;
  if (const char* xdg = ::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg == '/') {
    config = xdg;
  } else if (const char* home = ::getenv("HOME"); home != nullptr && *home != '\0') {
    config = std::filesystem::path{home} / ".config";
  } else {
    return std::nullopt;
  }
  return config / "autostart";
}

std::optional<std::filesystem::path> autostart_entry_path() {
  auto dir = autostart_directory();
  if (!dir) return std::nullopt;
  return *dir / (std::string{build_info::app_id} + ".desktop");
}

namespace {

// Without a home there is nowhere to put the entry.
class NoStartAtLogin final : public StartAtLogin {
 public:
  host::base::Result<void, std::string> enable() override { return std::string{"no home directory"}; }
  host::base::Result<void, std::string> disable() override { return std::string{"no home directory"}; }
};

}  // namespace

std::unique_ptr<StartAtLogin> xdg_start_at_login(std::optional<std::filesystem::path> icon) {
  auto entry = autostart_entry_path();
  if (!entry) return std::make_unique<NoStartAtLogin>();
  return std::make_unique<XdgStartAtLogin>(std::move(*entry), product::starter_program(), std::move(icon),
                                           *autostart_directory() / former_autostart_entry_name);
}

}  // namespace velto
