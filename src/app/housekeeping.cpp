#include "src/app/housekeeping.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string_view>

#include "src/desktop/clipboard_images.h"

namespace velto::app {
namespace {

constexpr std::string_view paste_prefix = desktop::paste_file_prefix;

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// Calls `visit` with the name of every entry of `dir` but "." and "..".
template <class Visit>
void for_each_entry(const std::filesystem::path& dir, Visit visit) {
  std::unique_ptr<DIR, DirCloser> stream{::opendir(dir.c_str())};
  if (!stream) return;
  while (const dirent* entry = ::readdir(stream.get())) {
    const std::string_view name{entry->d_name};
    if (name == "." || name == "..") continue;
    visit(name);
  }
}

std::chrono::nanoseconds since_epoch(const timespec& time) {
  return std::chrono::seconds{time.tv_sec} + std::chrono::nanoseconds{time.tv_nsec};
}

}  // namespace

void prune_bootstrap_logs(const std::filesystem::path& dir) {
  prune_bootstrap_logs(dir, std::chrono::system_clock::now().time_since_epoch());
}

void prune_bootstrap_logs(const std::filesystem::path& dir, std::chrono::nanoseconds now) {
  for_each_entry(dir, [&](std::string_view name) {
    const std::filesystem::path path = dir / name;
    struct stat info {};
    // The entry itself is judged, never what a link points at.
    if (::lstat(path.c_str(), &info) != 0) return;
    const auto modified = since_epoch(info.st_mtim);
    if (modified > now) return;
    // Removed as a file: a directory stays where it is.
    if (now - modified > bootstrap_log_age_limit) ::unlink(path.c_str());
  });
}

void cleanup_paste_files() {
  // The directory and the prefix that pasted images are saved under.
  cleanup_paste_files(desktop::paste_temp_dir());
}

void cleanup_paste_files(const std::filesystem::path& dir) {
  for_each_entry(dir, [&](std::string_view name) {
    if (name.substr(0, paste_prefix.size()) == paste_prefix) ::unlink((dir / name).c_str());
  });
}

}  // namespace velto::app
