/*
 * Converts window states to and from a JSON object keyed by label, and replaces files so that a
 * crash leaves either the old text or the new. Loading checks each entry through state_from() and
 * drops the bad ones singly, so one damaged window does not cost the others theirs. Saving builds
 * the whole document in memory before write_file_atomically() touches the disk.
 */
#include "src/shell/window_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "host/base/log.h"
#include "host/base/unique_fd.h"
#include "src/shell/random_hex.h"

namespace velto::shell {
namespace {

using host::base::IoError;
using host::base::IoStatus;
using nlohmann::json;

auto logger() {
  return host::base::log::target("velto_shell::window_state");
}

std::optional<WindowState> state_from(const json& value) {
  if (!value.is_object()) return std::nullopt;
  auto int_of = [&](const char* key) -> std::optional<int> {
    auto it = value.find(key);
    if (it == value.end() || !it->is_number_integer()) return std::nullopt;
    const auto number = it->get<std::int64_t>();
    // Checked while still 64 bits wide, so 3000000000 is refused here instead of being cut down to
    // some other int.
    if (number < -1'000'000 || number > 1'000'000) return std::nullopt;
    return static_cast<int>(number);
  };
  auto bool_of = [&](const char* key, bool fallback) {
    auto it = value.find(key);
    return it != value.end() && it->is_boolean() ? it->get<bool>() : fallback;
  };
  auto width = int_of("width");
  auto height = int_of("height");
  // A size is required: width 800 with height 0 or no height rejects the whole entry, while the
  // other fields fall back to defaults.
  if (!width || !height || *width <= 0 || *height <= 0) return std::nullopt;
  WindowState state;
  state.width = *width;
  state.height = *height;
  state.x = int_of("x");
  state.y = int_of("y");
  // A position counts only as a pair; x = 40 without a y clears both.
  if (!state.x || !state.y) state.x = state.y = std::nullopt;
  state.maximized = bool_of("maximized", false);
  state.decorated = bool_of("decorated", true);
  state.fullscreen = bool_of("fullscreen", false);
  return state;
}

json json_of(const WindowState& state) {
  json value = {{"width", state.width}, {"height", state.height}};
  if (state.x && state.y) {
    value["x"] = *state.x;
    value["y"] = *state.y;
  }
  value["maximized"] = state.maximized;
  value["decorated"] = state.decorated;
  value["fullscreen"] = state.fullscreen;
  return value;
}

}  // namespace

WindowStates load_window_states(const std::string& path) {
  WindowStates states;
  std::ifstream in{path, std::ios::binary};
  if (!in) return states;
  std::stringstream text;
  text << in.rdbuf();
  // Without exceptions a syntax error yields a discarded value, which is not an object, so the
  // check below catches broken text and valid JSON of another shape alike.
  json document = json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
  if (!document.is_object()) {
    logger()->error("{}: not a window-state file; starting without saved window states", path);
    return states;
  }
  for (const auto& [label, value] : document.items()) {
    if (auto state = state_from(value)) {
      states.emplace(label, *state);
    } else {
      logger()->error("{}: the state of window {} is damaged; left out", path, label);
    }
  }
  return states;
}

IoStatus save_window_states(const std::string& path, const WindowStates& states) {
  // Starts as an object so that an empty map is written as "{}", which loads again, and not as
  // "null".
  json document = json::object();
  for (const auto& [label, state] : states) document[label] = json_of(state);
  return write_file_atomically(path, document.dump(2) + "\n");
}

std::string default_window_state_path(const std::string& identifier) {
  std::filesystem::path base;
  // An empty or relative value is passed over as if unset, so the result never depends on the
  // working directory.
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/') {
    base = config;
  } else if (const char* home = std::getenv("HOME"); home && *home == '/') {
    base = std::filesystem::path{home} / ".config";
  } else {
    return {};
  }
  return (base / identifier / ".window-state.json").string();
}

IoStatus write_file_atomically(const std::string& path, const std::string& text) {
  namespace fs = std::filesystem;
  const fs::path target{path};
  std::error_code error;
  if (target.has_parent_path()) {
    fs::create_directories(target.parent_path(), error);
    if (error) return IoError::from_errno(error.value(), "cannot create " + target.parent_path().string());
  }
  // Placed beside the target because rename() cannot cross file systems; the random part keeps two
  // writers from sharing a file.
  const std::string temporary = path + "." + random_hex(16) + ".new";
  auto fd =
      host::base::UniqueFd::adopt(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (fd.get() < 0) return IoError::from_errno(errno, "cannot create " + temporary);
  // A file that is replaced keeps the permissions its owner gave it.
  if (struct stat existing{}; ::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
    ::fchmod(fd.get(), existing.st_mode & 07777);
  }
  std::size_t written = 0;
  // write() may take only part: if 4096 of 5000 bytes go first, the next round sends the remaining
  // 904 from offset 4096.
  while (written < text.size()) {
    ssize_t n = ::write(fd.get(), text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Saved first, since unlink() may overwrite errno.
      const int err = errno;
      ::unlink(temporary.c_str());
      return IoError::from_errno(err, "cannot write " + temporary);
    }
    written += static_cast<std::size_t>(n);
  }
  // The data is flushed before the rename, or a crash could leave the target's name on incomplete
  // contents. A failed flush skips the rename.
  if (::fsync(fd.get()) != 0 || ::rename(temporary.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temporary.c_str());
    return IoError::from_errno(err, "cannot replace " + path);
  }
  // The rename lasts only once the directory's entry is on disk too.
  const std::string directory = target.has_parent_path() ? target.parent_path().string() : std::string{"."};
  auto dir = host::base::UniqueFd::adopt(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A failure here comes after the rename, so the caller gets an error although the target already
  // holds the new text.
  if (!dir || ::fsync(dir.get()) != 0) return IoError::from_errno(errno, "cannot flush " + directory);
  return host::base::io_ok();
}

}  // namespace velto::shell
