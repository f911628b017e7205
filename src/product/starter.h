// The starter script "bin/velto" in the Velto home, through which shells and other programs (the login entry
// among them) run this executable: the program it names and its text.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "host/base/io_error.h"

namespace velto::product {

// The program the starter script runs: APPIMAGE when it names an executable
// file and this process runs from inside that image (under APPDIR), else the
// running executable; none when neither is known.
std::optional<std::filesystem::path> starter_program();

// The script that runs `program` with the script's own arguments.
std::string starter_script_text(const std::filesystem::path& program);

// Writes "bin/velto" below `home_dir` (atomically, mode 0755) for `program`.
host::base::IoStatus write_starter_script(const std::filesystem::path& home_dir,
                                          const std::filesystem::path& program);

}  // namespace velto::product
