#include "host/line_editor.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "host/base/log.h"
#include "host/base/unique_fd.h"
#include "host/wire/json.h"

namespace velto::host {

using base::UniqueFd;
using wire::HostError;
using wire::HostErrorCode;

namespace {

// How long a delivery waits for a zsh that reads its fifo slowly.
constexpr auto k_fifo_stall_limit = std::chrono::milliseconds{1000};
constexpr std::string_view k_dir_prefix = "velto-";

base::log::Logger log() {
  return base::log::target("velto_host::line_editor");
}

std::string system_text(int err) {
  char buf[256];
  return ::strerror_r(err, buf, sizeof buf);
}

bool is_session_id(std::string_view id) {
  if (id.empty()) return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-'))
      return false;
  return true;
}

// Makes the channel's directory with mode 0700, or takes one that is already
// there only when it is a real directory of this user. Returns it opened, so
// that the entries below are made relative to what was checked.
base::Result<UniqueFd, std::string> make_private_directory(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return system_text(errno);
  UniqueFd fd = UniqueFd::adopt(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return system_text(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return system_text(errno);
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    return dir.string() + " exists and does not belong to this user";
  return fd;
}

void escape_into(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '\\':
        out.append("\\\\");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\n':
        out.append("\\n");
        break;
      default:
        out.push_back(c);
    }
  }
}

// The last member under `key`, as a later duplicate replaces an earlier one.
const wire::JsonValue* member(const wire::JsonObject& object, std::string_view key) {
  const wire::JsonValue* found = nullptr;
  for (const auto& [name, value] : object)
    if (name == key) found = &value;
  return found;
}

int64_t cursor_index_of(const wire::JsonValue* value) {
  if (!value || !value->is_integer()) return -1;
  const wire::JsonInt& n = value->as_int();
  if (n.overflow) return -1;
  if (n.negative) {
    if (n.magnitude > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1) return -1;
    return static_cast<int64_t>(-static_cast<int64_t>(n.magnitude - 1) - 1);
  }
  if (n.magnitude > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return -1;
  return static_cast<int64_t>(n.magnitude);
}

HostError io_error(std::string_view what, const std::filesystem::path& path, int err) {
  return HostError{HostErrorCode::io, std::string{what} + " " + path.string() + ": " + system_text(err)};
}

// Writes the whole line into a fifo that a shell reads. The open fails at once
// when nobody reads (a zsh still starting); a reader that stalls is given a
// bounded time.
base::Result<void, int> write_fifo(const std::filesystem::path& path, std::string_view line) {
  UniqueFd fd = UniqueFd::adopt(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return errno;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return errno;
  if (!S_ISFIFO(st.st_mode)) return EINVAL;
  while (!line.empty()) {
    const ssize_t put = ::write(fd.get(), line.data(), line.size());
    if (put > 0) {
      line.remove_prefix(static_cast<size_t>(put));
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && errno != EAGAIN) return errno;
    pollfd entry{fd.get(), POLLOUT, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(k_fifo_stall_limit.count()));
    if (ready == 0) return ETIMEDOUT;
    if (ready < 0 && errno != EINTR) return errno;
  }
  return base::Result<void, int>::success();
}

// Replaces the file channel's content by a rename, so that the shell never
// reads half a line. The temporary file is made anew, never followed.
base::Result<void, int> write_file(const std::filesystem::path& path, std::string_view line) {
  std::filesystem::path temp = path;
  temp.replace_extension("tmp");
  auto open_temp = [&] {
    return UniqueFd::adopt(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  };
  UniqueFd fd = open_temp();
  if (!fd && errno == EEXIST) {
    // Left over from a delivery that failed half-way.
    ::unlink(temp.c_str());
    fd = open_temp();
  }
  if (!fd) return errno;
  while (!line.empty()) {
    const ssize_t put = ::write(fd.get(), line.data(), line.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      const int err = put < 0 ? errno : EIO;
      ::unlink(temp.c_str());
      return err;
    }
    line.remove_prefix(static_cast<size_t>(put));
  }
  if (::close(fd.release()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return err;
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return err;
  }
  return base::Result<void, int>::success();
}

}  // namespace

std::string_view LineEditorChannel::variable() const {
  switch (kind) {
    case LineEditorKind::fifo:
      return "VELTO_LINE_EDITOR_PIPE";
    case LineEditorKind::file:
      return "VELTO_LINE_EDITOR_FILE";
    case LineEditorKind::none:
      break;
  }
  return {};
}

std::filesystem::path temporary_directory() {
  const char* dir = std::getenv("TMPDIR");
  if (dir && *dir) return dir;
  return "/tmp";
}

LineEditorChannel prepare_line_editor(wire::ShellType shell_type, std::string_view session_id,
                                      const std::filesystem::path& temp_dir) {
  if (shell_type == wire::ShellType::power_shell) return {};
  if (!is_session_id(session_id)) return {};
  const std::filesystem::path dir = temp_dir / (std::string{k_dir_prefix} + std::string{session_id});

  std::error_code parents_error;
  std::filesystem::create_directories(temp_dir, parents_error);
  if (parents_error) {
    log()->warn("failed to create line editor dir: {}", parents_error.message());
    return {};
  }
  auto dir_fd = make_private_directory(dir);
  if (!dir_fd) {
    log()->warn("failed to create line editor dir: {}", dir_fd.error());
    return {};
  }
  if (::fchmod(dir_fd->get(), 0700) != 0) {
    log()->warn("failed to restrict line editor dir: {}", system_text(errno));
    return {};
  }
  // Held for the channel's life: a directory that nobody holds is stale.
  if (::flock(dir_fd->get(), LOCK_EX | LOCK_NB) != 0) {
    log()->warn("failed to lock line editor dir: {}", system_text(errno));
    return {};
  }

  const std::filesystem::path path = dir / "line-editor";
  if (shell_type != wire::ShellType::bash && ::mkfifoat(dir_fd->get(), "line-editor", 0600) != 0) {
    log()->warn("failed to create line editor fifo: {}", system_text(errno));
    return {};
  }
  auto held = std::make_shared<const UniqueFd>(std::move(dir_fd).value());
  if (shell_type == wire::ShellType::bash) return {LineEditorKind::file, path, std::move(held)};
  return {LineEditorKind::fifo, path, std::move(held)};
}

void remove_line_editor(const LineEditorChannel& channel) {
  if (channel.kind == LineEditorKind::none) return;
  std::error_code ignored;
  std::filesystem::remove_all(channel.path.parent_path(), ignored);
}

size_t sweep_stale_line_editors(const std::filesystem::path& temp_dir, std::chrono::seconds spare_age) {
  UniqueFd top = UniqueFd::adopt(::open(temp_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!top) return 0;
  UniqueFd listing = UniqueFd::adopt(::dup(top.get()));
  std::unique_ptr<DIR, int (*)(DIR*)> entries{listing ? ::fdopendir(listing.get()) : nullptr, &::closedir};
  if (!entries) return 0;
  (void)listing.release();
  // A younger directory may belong to a host that has made it and not yet
  // locked it; it is left for the next start.
  const auto spare_after = std::chrono::system_clock::now() - spare_age;
  size_t swept = 0;
  while (const dirent* entry = ::readdir(entries.get())) {
    const std::string_view name = entry->d_name;
    if (!name.starts_with(k_dir_prefix) || !is_session_id(name.substr(k_dir_prefix.size()))) continue;
    struct stat st {};
    if (::fstatat(top.get(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
    const auto changed = std::chrono::system_clock::time_point{std::chrono::seconds{st.st_ctim.tv_sec}};
    if (spare_age.count() > 0 && changed >= spare_after) continue;
    UniqueFd dir =
        UniqueFd::adopt(::openat(top.get(), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir) continue;
    struct stat opened {};
    if (::fstat(dir.get(), &opened) != 0 || opened.st_ino != st.st_ino || opened.st_dev != st.st_dev)
      continue;
    // A live host holds its lock; this one is let go only with the directory.
    if (::flock(dir.get(), LOCK_EX | LOCK_NB) != 0) continue;
    // Only what a channel holds: the fifo or file and a half-written file.
    for (const char* inside : {"line-editor", "line-editor.tmp"}) ::unlinkat(dir.get(), inside, 0);
    if (::unlinkat(top.get(), entry->d_name, AT_REMOVEDIR) == 0) {
      ++swept;
    } else {
      log()->debug("left line editor dir {}: {}", name, system_text(errno));
    }
  }
  if (swept > 0) log()->info("removed {} line editor dirs of hosts that are gone", swept);
  return swept;
}

bool is_line_editor_action(std::string_view action) {
  if (action.empty()) return false;
  for (char c : action) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

LineEditorLine format_line_editor_line(std::string_view action,
                                       const std::optional<std::string>& payload_json) {
  std::string text;
  int64_t cursor = -1;
  bool auto_execute = false;
  if (payload_json) {
    auto parsed = wire::parse_json(*payload_json);
    if (parsed && parsed->is_object()) {
      const auto& object = parsed->as_object();
      if (const auto* value = member(object, "text"); value && value->is_string()) text = value->as_string();
      cursor = cursor_index_of(member(object, "cursorIndex"));
      if (const auto* value = member(object, "autoExecute");
          value && value->type() == wire::JsonValue::Type::boolean)
        auto_execute = value->as_bool();
    }
  }
  LineEditorLine out;
  out.auto_execute = auto_execute;
  out.line.append(action);
  out.line.push_back(';');
  out.line.append(std::to_string(cursor));
  out.line.append(auto_execute ? ";1;" : ";0;");
  escape_into(out.line, text);
  out.line.push_back('\n');
  return out;
}

base::Result<std::string, HostError> deliver_line_editor_action(
    const LineEditorChannel& channel, std::string_view terminal_id, std::string_view action,
    const std::optional<std::string>& payload_json) {
  if (channel.kind == LineEditorKind::none)
    return HostError{HostErrorCode::line_editor_unavailable,
                     "The shell of " + std::string{terminal_id} + " takes no line editor actions"};
  if (!is_line_editor_action(action))
    return HostError{HostErrorCode::invalid_request, "Not a line editor action: " + std::string{action}};

  const LineEditorLine line = format_line_editor_line(action, payload_json);
  std::string keys;
  if (channel.kind == LineEditorKind::fifo) {
    if (auto put = write_fifo(channel.path, line.line); !put)
      return io_error("Line editor fifo", channel.path, put.error());
  } else {
    if (auto put = write_file(channel.path, line.line); !put)
      return io_error("Line editor file", channel.path, put.error());
    keys.append(k_line_editor_keys);
  }
  if (line.auto_execute) keys.push_back('\r');
  return keys;
}

}  // namespace velto::host
