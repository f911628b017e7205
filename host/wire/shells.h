// ShellInfo: one shell installed on a host's machine ("listShells"). A plain
// value, any thread.
#pragma once

#include <string>
#include <string_view>
#include <tuple>

#include "host/wire/codec.h"
#include "host/wire/spawn_options.h"

namespace velto::host::wire {

struct ShellInfo {
  static constexpr std::string_view name = "ShellInfo";
  std::string shell_name;  // the last component of `path`, such as "bash"
  std::string path;        // as the system's list of shells gives it
  ShellType shell_type = ShellType::bash;
  static constexpr auto fields =
      std::tuple{field("name", &ShellInfo::shell_name), field("path", &ShellInfo::path),
                 field("shell_type", &ShellInfo::shell_type)};
  bool operator==(const ShellInfo&) const = default;
};

}  // namespace velto::host::wire
