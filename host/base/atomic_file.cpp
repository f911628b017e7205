#include "host/base/atomic_file.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <system_error>
#include <utility>

#include "host/base/log.h"
#include "host/base/random_id.h"
#include "host/base/unique_fd.h"

namespace velto::host::base {
namespace {

IoStatus write_whole(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return IoError::from_errno(errno);
    }
    if (n == 0) return IoError::write_zero();
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return io_ok();
}

IoStatus sync(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return IoError::from_errno(errno);
  }
  return io_ok();
}

// Fills and flushes the temporary file, then closes it.
IoStatus fill_temp(UniqueFd fd, std::string_view bytes, mode_t mode) {
  // The creation mode passes through the umask; the file is to have `mode` exactly.
  if (::fchmod(fd.get(), mode) != 0) return IoError::from_errno(errno);
  VELTO_TRY_VOID(write_whole(fd.get(), bytes));
  VELTO_TRY_VOID(sync(fd.get()));
  // On Linux the descriptor is gone even when close reports EINTR.
  if (::close(fd.release()) != 0 && errno != EINTR) return IoError::from_errno(errno);
  return io_ok();
}

}  // namespace

// The rename only lasts through a crash once the directory entry is on disk
// too; without this a write reported as done could come back as the old file.
IoStatus flush_directory(const std::filesystem::path& dir) {
  UniqueFd fd = UniqueFd::adopt(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A directory that cannot be opened for reading can still be written to;
  // the replacement has happened, so there is nothing to undo.
  if (!fd) return io_ok();
  auto status = sync(fd.get());
  // Some file systems cannot flush a directory at all.
  if (!status && (status.error().is_errno(EINVAL) || status.error().is_errno(EROFS))) return io_ok();
  return status;
}

std::filesystem::path atomic_temp_path(const std::filesystem::path& path) {
  std::filesystem::path temp = path;
  temp += "." + random_uuid_hex() + ".new";
  return temp;
}

IoStatus write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
  return write_file_atomically(path, bytes, 0600);
}

IoStatus write_file_atomically(const std::filesystem::path& path, std::string_view bytes, unsigned mode) {
  return write_file_atomically(path, bytes, mode, flush_directory);
}

IoStatus write_file_atomically(const std::filesystem::path& path, std::string_view bytes, unsigned mode,
                               DirectoryFlush flush) {
  const std::filesystem::path parent = path.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return IoError::from_errno(ec.value(), parent.string());
  }

  const std::filesystem::path temp = atomic_temp_path(path);
  UniqueFd fd = UniqueFd::adopt(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  // Nothing was created, so nothing is removed: a name that exists belongs to
  // someone else.
  if (!fd) return IoError::from_errno(errno, temp.string());
  if (auto filled = fill_temp(std::move(fd), bytes, static_cast<mode_t>(mode)); !filled) {
    ::unlink(temp.c_str());
    return filled;
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    IoError error = IoError::from_errno(errno, path.string());
    ::unlink(temp.c_str());
    return error;
  }
  if (auto flushed = flush(parent); !flushed)
    log::target("velto_host::atomic_file")
        ->warn("{}: the new content is in place, but its directory could not be flushed: {}", path.string(),
               flushed.error().text());
  return io_ok();
}

}  // namespace velto::host::base
