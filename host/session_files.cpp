#include "host/session_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "host/base/io_error.h"
#include "host/base/text.h"
#include "host/base/unicode.h"
#include "host/base/unique_fd.h"
#include "host/client_entry.h"
#include "host/host_core.h"
#include "host/wire/events.h"

namespace velto::host {

namespace {

using wire::HostError;
using wire::HostErrorCode;

HostError io_error(const std::string& path, int err) {
  return HostError{HostErrorCode::io, base::IoError::from_errno(err, path).text()};
}

// The closing of a directory stream, whatever way the listing ends.
struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// What an entry is: its own type, or for a link (or a type the directory
// does not tell) the type of what it leads to.
struct EntryType {
  bool directory = false;
  bool file = false;
};

EntryType type_of(DIR* dir, const dirent& entry) {
  switch (entry.d_type) {
    case DT_DIR:
      return {true, false};
    case DT_REG:
      return {false, true};
    case DT_LNK:
    case DT_UNKNOWN:
      break;
    default:
      return {};
  }
  struct stat st {};
  if (::fstatat(::dirfd(dir), entry.d_name, &st, 0) != 0) return {};  // a dangling link is neither
  return {S_ISDIR(st.st_mode), S_ISREG(st.st_mode)};
}

}  // namespace

base::Result<wire::TextFile, HostError> read_text_file(const std::string& path,
                                                       std::optional<uint64_t> max_bytes) {
  const uint64_t limit = max_bytes && *max_bytes < k_read_limit ? *max_bytes : k_read_limit;
  // Without O_NONBLOCK, opening a named pipe would wait for a writer forever.
  base::UniqueFd fd =
      base::UniqueFd::adopt(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return io_error(path, errno);

  std::string bytes;
  const size_t wanted = static_cast<size_t>(limit) + 1;
  bytes.resize(std::min<size_t>(wanted, 65536));
  size_t have = 0;
  while (have < wanted) {
    if (bytes.size() == have) bytes.resize(std::min(wanted, bytes.size() * 2));
    const ssize_t got = ::read(fd.get(), bytes.data() + have, bytes.size() - have);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;  // a pipe with nothing in it now
    if (got < 0) return io_error(path, errno);
    if (got == 0) break;
    have += static_cast<size_t>(got);
  }
  bytes.resize(have);

  wire::TextFile file;
  file.truncated = have > limit;
  std::string_view content{bytes};
  if (file.truncated)
    content = base::without_cut_character_at_end(content.substr(0, static_cast<size_t>(limit)));
  file.content = base::lossy_utf8(content);
  return file;
}

base::Result<std::vector<wire::DirEntry>, HostError> list_dir(const std::string& path, std::string_view query,
                                                              std::optional<wire::ListDirKind> kind) {
  std::unique_ptr<DIR, DirCloser> dir{::opendir(path.c_str())};
  if (!dir) {
    const int err = errno;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
      return std::vector<wire::DirEntry>{};  // nothing there: nothing listed
    return io_error(path, err);
  }

  const std::string wanted = base::unicode_lower(query);
  std::vector<wire::DirEntry> entries;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (!entry) break;  // the end, or an entry that cannot be read, which ends the listing as well
    const std::string_view raw{entry->d_name};
    if (raw == "." || raw == "..") continue;
    std::string name = base::lossy_utf8(raw);
    if (!wanted.empty() && base::unicode_lower(name).find(wanted) == std::string::npos) continue;
    const EntryType type = type_of(dir.get(), *entry);
    if (kind == wire::ListDirKind::directory && !type.directory) continue;
    if (kind == wire::ListDirKind::file && !type.file) continue;
    entries.push_back(wire::DirEntry{std::move(name), type.directory, type.file});
    if (entries.size() >= k_list_cap) break;
  }
  return entries;
}

base::Result<std::shared_ptr<PathWatch>, HostError> watch_path(const std::string& path,
                                                               std::function<void()> on_change,
                                                               DebounceTimes times) {
  auto watcher = PathWatcher::start(path, std::move(on_change), times);
  // The watcher's errors name the path: "{path}: {system error}".
  if (!watcher) return HostError{HostErrorCode::io, watcher.error().text()};
  return std::make_shared<PathWatch>(std::move(watcher).value());
}

base::Result<void, HostError> watch_path_for(HostCore& core, const ClientEntry& caller,
                                             const std::string& path, uint64_t watch) {
  // A change that cannot be queued any more (the client is gone) is dropped.
  auto started = VELTO_TRY(
      watch_path(path, [sink = caller.sink, watch] { sink->queue_event(wire::event::PathChanged{watch}); }));
  // Whatever is dropped here stops its thread; that happens after the lock.
  std::shared_ptr<PathWatch> dropped = core.file_watches.with([&](FileWatches& watches) {
    if (watches.departed_clients.contains(caller.client_id)) return std::move(started);
    auto& slot = watches.watches[{caller.client_id, watch}];
    std::swap(slot, started);
    return std::move(started);
  });
  dropped.reset();
  return base::Result<void, HostError>::success();
}

void unwatch_path_for(HostCore& core, uint64_t client_id, uint64_t watch) {
  std::shared_ptr<PathWatch> dropped = core.file_watches.with([&](FileWatches& watches) {
    std::shared_ptr<PathWatch> taken;
    if (auto found = watches.watches.find({client_id, watch}); found != watches.watches.end()) {
      taken = std::move(found->second);
      watches.watches.erase(found);
    }
    return taken;
  });
  dropped.reset();
}

}  // namespace velto::host
