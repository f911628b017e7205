#include "src/product/starter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "host/base/atomic_file.h"
#include "host/base/private_files.h"
#include "host/local_host.h"
#include "src/product/current_exe.h"

namespace velto::product {
namespace {

constexpr unsigned starter_mode = 0755;

// The environment variable's value, when it is set and not empty.
std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] == '\0') return std::nullopt;
  return std::string{value};
}

bool is_executable_file(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Whether `path` lies below the directory `dir`.
bool lies_below(const std::filesystem::path& path, const std::filesystem::path& dir) {
  const auto relative = path.lexically_normal().lexically_relative(dir.lexically_normal());
  return !relative.empty() && *relative.begin() != ".." && *relative.begin() != ".";
}

}  // namespace

std::optional<std::filesystem::path> starter_program() {
  const auto exe = current_exe_path();
  // APPIMAGE is inherited by everything started below an AppImage, other
  // Velto builds included; it only names this program when this process runs
  // from the image's mount (APPDIR) and the image itself is there to run.
  if (const auto image = env_text("APPIMAGE")) {
    const auto mount = env_text("APPDIR");
    if (mount && exe && lies_below(*exe, *mount) && is_executable_file(*image))
      return std::filesystem::path{*image};
  }
  return exe;
}

std::string starter_script_text(const std::filesystem::path& program) {
  std::string quoted;
  for (char c : program.string()) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return "#!/bin/sh\nexec '" + quoted + "' \"$@\"\n";
}

host::base::IoStatus write_starter_script(const std::filesystem::path& home_dir,
                                          const std::filesystem::path& program) {
  // Its folder is as private as the home it lies in.
  if (auto made = host::base::make_private_directories(host::velto_cli_path(home_dir).parent_path()); !made)
    return made;
  // Written atomically and with its final mode, so that a shell starting the
  // script while it is rewritten finds the old or the new one, never a part.
  return host::base::write_file_atomically(host::velto_cli_path(home_dir), starter_script_text(program),
                                           starter_mode);
}

}  // namespace velto::product
