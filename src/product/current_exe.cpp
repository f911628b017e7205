#include "src/product/current_exe.h"

#include <system_error>

namespace velto::product {

std::optional<std::filesystem::path> current_exe_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  // The kernel marks the link of a replaced or removed executable this way.
  if (ec || path.empty() || path.string().ends_with(" (deleted)")) return std::nullopt;
  return path;
}

}  // namespace velto::product
