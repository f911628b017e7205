// The path of the running executable, as the kernel reports it.
#pragma once

#include <filesystem>
#include <optional>

namespace velto::product {

// /proc/self/exe resolved; none when it cannot be read (or the file is gone).
std::optional<std::filesystem::path> current_exe_path();

}  // namespace velto::product
