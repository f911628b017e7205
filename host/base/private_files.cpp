#include "host/base/private_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "host/base/unique_fd.h"

namespace velto::host::base {
namespace {

constexpr mode_t others = 077;
constexpr int deepest = 16;
constexpr size_t most_entries = 10'000;

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// Takes the group's and others' bits off the open file, which must be this
// user's; true when it was changed.
IoResult<bool> restrict_open(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return IoError::from_errno(errno, "stat");
  if (st.st_uid != ::geteuid()) return false;
  if ((st.st_mode & others) == 0) return false;
  if (::fchmod(fd, st.st_mode & 07700) != 0) return IoError::from_errno(errno, "chmod");
  return true;
}

bool kept(std::initializer_list<std::string_view> keep, const std::string& relative) {
  for (std::string_view path : keep)
    if (path == relative) return true;
  return false;
}

class TreeMend {
 public:
  explicit TreeMend(std::initializer_list<std::string_view> keep) : m_keep(keep) {}

  void directory(int dir_fd, const std::string& prefix, int depth) {
    UniqueFd listing = UniqueFd::adopt(::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listing) return note_failure();
    std::unique_ptr<DIR, DirCloser> dir{::fdopendir(listing.get())};
    if (!dir) return note_failure();
    (void)listing.release();
    while (const dirent* entry = ::readdir(dir.get())) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      if (++m_seen > most_entries) {
        m_mended.cut_short = true;
        return;
      }
      struct stat st {};
      if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (st.st_uid != ::geteuid()) continue;
      const std::string relative = prefix + name;
      if (S_ISREG(st.st_mode)) {
        if ((st.st_mode & others) == 0 || kept(m_keep, relative)) continue;
        // Opened without following, and checked again through the open file:
        // the entry may have been swapped for a link since it was looked at.
        UniqueFd file = UniqueFd::adopt(
            ::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (!file) {
          note_failure();
          continue;
        }
        count(restrict_open(file.get()));
      } else if (S_ISDIR(st.st_mode)) {
        UniqueFd sub =
            UniqueFd::adopt(::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!sub) {
          note_failure();
          continue;
        }
        if (!kept(m_keep, relative)) count(restrict_open(sub.get()));
        if (depth + 1 >= deepest) {
          m_mended.cut_short = true;
          continue;
        }
        directory(sub.get(), relative + "/", depth + 1);
        if (m_mended.cut_short && m_seen > most_entries) return;
      }
    }
  }

  void count(const IoResult<bool>& changed) {
    if (!changed) return note_failure();
    if (*changed) ++m_mended.entries;
  }
  void note_failure() { ++m_mended.failed; }
  Mended result() const { return m_mended; }

 private:
  std::initializer_list<std::string_view> m_keep;
  Mended m_mended;
  size_t m_seen = 0;
};

}  // namespace

IoStatus make_private_directories(const std::filesystem::path& dir) {
  std::filesystem::path built;
  for (const auto& part : dir) {
    built /= part;
    if (part == built.root_path() || part.empty()) continue;
    if (::mkdir(built.c_str(), 0700) == 0) {
      // The mask may have taken more than the group's and others' bits.
      if (::chmod(built.c_str(), 0700) != 0) return IoError::from_errno(errno, built.string());
      continue;
    }
    if (errno != EEXIST) return IoError::from_errno(errno, built.string());
    struct stat st {};
    if (::stat(built.c_str(), &st) != 0) return IoError::from_errno(errno, built.string());
    if (!S_ISDIR(st.st_mode)) return IoError::from_errno(ENOTDIR, built.string());
  }
  return io_ok();
}

IoStatus make_private_file(const std::filesystem::path& path) {
  UniqueFd made =
      UniqueFd::adopt(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (made) {
    if (::fchmod(made.get(), 0600) != 0) return IoError::from_errno(errno, path.string());
    return io_ok();
  }
  if (errno != EEXIST) return IoError::from_errno(errno, path.string());
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return IoError::from_errno(errno, path.string());
  if (!S_ISREG(st.st_mode)) return IoError::invalid_data(path.string() + " is not a plain file");
  return keep_private(path);
}

IoStatus keep_private(const std::filesystem::path& path) {
  UniqueFd fd =
      UniqueFd::adopt(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return io_ok();
    if (errno == ELOOP) return IoError::invalid_data(path.string() + " is a symbolic link");
    return IoError::from_errno(errno, path.string());
  }
  auto changed = restrict_open(fd.get());
  if (!changed) return IoError::from_errno(changed.error().code, path.string());
  return io_ok();
}

Mended mend_private_tree(const std::filesystem::path& root, std::initializer_list<std::string_view> keep) {
  TreeMend mend{keep};
  // The root itself may be a link the user made (a home kept elsewhere);
  // nothing below it is followed.
  UniqueFd top = UniqueFd::adopt(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!top) {
    if (errno != ENOENT) mend.note_failure();
    return mend.result();
  }
  mend.count(restrict_open(top.get()));
  mend.directory(top.get(), "", 0);
  return mend.result();
}

}  // namespace velto::host::base
