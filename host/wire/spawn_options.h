// Spawn options and shell profiles: which shell a host starts for a new
// terminal, with what, and how large the terminal is. Plain values, no thread.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "host/wire/codec.h"
#include "host/wire/terminal_size.h"

namespace velto::host::wire {

// The kind of shell; it decides how the host wires its integration in. There
// is no catch-all: a shell this side does not know fails the record.
enum class ShellType : uint8_t {
  power_shell,
  zsh,
  bash,
};

template <>
struct EnumNames<ShellType> {
  static constexpr std::array<std::string_view, 3> names{"PowerShell", "ZSH", "Bash"};
};

// One shell to start. The three switches count as on when absent: only an
// explicit false turns one off (the host decides that, not the record).
struct ShellProfile {
  static constexpr std::string_view name = "ShellProfile";
  ShellType shell_type = ShellType::bash;
  std::optional<std::string> path;
  std::optional<std::vector<std::string>> args;
  std::optional<std::map<std::string, std::string>> env;
  std::optional<std::string> working_dir;
  std::optional<bool> enable_shell_integration;
  std::optional<bool> inject_velto_cli;
  std::optional<bool> load_user_rc;
  static constexpr auto fields = std::tuple{
      field("shell_type", &ShellProfile::shell_type),
      field("path", &ShellProfile::path),
      field("args", &ShellProfile::args),
      field("env", &ShellProfile::env),
      field("working_dir", &ShellProfile::working_dir),
      field("enable_shell_integration", &ShellProfile::enable_shell_integration),
      // Older clients still send the switch under its first name.
      aliased("inject_velto_cli", "inject_path", &ShellProfile::inject_velto_cli),
      field("load_user_rc", &ShellProfile::load_user_rc),
  };
  bool operator==(const ShellProfile&) const = default;
};

// What "ptySpawn" asks for: the new terminal's id (chosen by the client), its
// size, its shell and the shell-integration version to wire in.
struct SpawnOptions {
  static constexpr std::string_view name = "SpawnOptions";
  std::string terminal_id;
  TerminalSize size;
  ShellProfile profile;
  std::string integration_version;
  static constexpr auto fields = std::tuple{
      field("terminal_id", &SpawnOptions::terminal_id),
      field("size", &SpawnOptions::size),
      field("profile", &SpawnOptions::profile),
      field("integration_version", &SpawnOptions::integration_version),
  };
  bool operator==(const SpawnOptions&) const = default;
};

// A profile that a machine offers paired machines under a name; "startShell"
// asks for it by that name. Its version key is camelCase, unlike SpawnOptions.
struct OfferedProfile {
  static constexpr std::string_view name = "OfferedProfile";
  std::string profile_name;
  ShellProfile profile;
  std::string integration_version;
  static constexpr auto fields = std::tuple{
      field("name", &OfferedProfile::profile_name),
      field("profile", &OfferedProfile::profile),
      field("integrationVersion", &OfferedProfile::integration_version),
  };
  bool operator==(const OfferedProfile&) const = default;
};

}  // namespace velto::host::wire
