/*
 * Installs package bytes as a new version of this program and starts it again. The type read from
 * the marker array picks the route: Debian and RPM packages go through a temporary file to the
 * system's package manager, while an AppImage is staged beside the running one and renamed over
 * it. Failures come back as text. Restarting reads the marker again, because an AppImage is found
 * through APPIMAGE and the other kinds through the process's own executable link.
 */
#include "src/updater/bundle.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "host/base/child_process.h"
#include "host/base/random_id.h"
#include "host/base/unique_fd.h"

namespace velto::updater {
namespace {

using host::base::Result;
using Done = Result<void, std::string>;

// Patched in place by the packaging: the 16 bytes after the colon hold the bundle type, padded with NULs.
// Volatile, so that the compiler keeps the bytes and reads them at run time.
volatile const char k_bundle_mark[] = "VELTO-BUNDLE-TYPE:\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0";
// `VELTO-BUNDLE-TYPE:` is 18 characters with its colon, so the type starts at index 18. A change
// to that text has to change this number too.
constexpr std::size_t k_mark_prefix = 18;

std::string error_text(int error) {
  return std::strerror(error);
}

// Creates a new file and returns success only once its data is flushed. O_EXCL turns a file or
// link already at the path into an error instead of writing through it.
Done write_file(const std::filesystem::path& path, const std::vector<unsigned char>& bytes, mode_t mode) {
  auto fd = host::base::UniqueFd::adopt(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (!fd.valid()) return fmt::format("{} could not be created: {}", path.string(), error_text(errno));
  const unsigned char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    // A write may take fewer bytes than asked, so the loop advances by what was taken.
    const ssize_t written = ::write(fd.get(), data, left);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return fmt::format("{} could not be written: {}", path.string(), error_text(errno));
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  if (::fsync(fd.get()) != 0)
    return fmt::format("{} could not be written: {}", path.string(), error_text(errno));
  // open() masks the mode with the umask: 0755 under a umask of 077 gives 0700. This sets the full
  // 0755.
  if (::fchmod(fd.get(), mode) != 0) {
    return fmt::format("{} could not be made executable: {}", path.string(), error_text(errno));
  }
  return Done::success();
}

// Runs the package manager on the package file and waits for it.
Done run_installer(const std::string& program, std::vector<std::string> args) {
  host::base::ChildSpec spec;
  if (::geteuid() == 0) {
    spec.program = program;
    spec.args = std::move(args);
  } else {
    // pkexec takes the program as its first argument: `dpkg -i file` becomes `pkexec dpkg -i
    // file`.
    spec.program = "pkexec";
    spec.args = std::move(args);
    spec.args.insert(spec.args.begin(), program);
  }
  auto child = host::base::spawn_child(spec);
  if (!child) return fmt::format("{} could not be started: {}", spec.program, child.error().text());
  auto status = child->wait();
  if (!status) return fmt::format("{} could not be waited for: {}", spec.program, status.error().text());
  if (status->signal) return fmt::format("{} was ended by signal {}", program, *status->signal);
  if (status->code != 0) return fmt::format("{} failed with exit status {}", program, status->code);
  return Done::success();
}

// A package file in a directory of its own that only this user can reach; removed again afterwards.
class PackageFile {
 public:
  static Result<PackageFile, std::string> write(const std::vector<unsigned char>& bytes,
                                                std::string_view extension) {
    const char* tmp = std::getenv("TMPDIR");
    std::filesystem::path base = tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp";
    std::string dir_template = (base / "velto-update-XXXXXX").string();
    // mkdtemp fills in the X's within the string itself and makes the directory 0700, which keeps
    // other users from the 0644 file inside.
    if (::mkdtemp(dir_template.data()) == nullptr) {
      return fmt::format("no directory for the package: {}", error_text(errno));
    }
    // The object owns the directory from here, so the early return after a failed write removes it
    // too.
    PackageFile file{std::filesystem::path{dir_template}};
    file.m_path = file.m_dir / fmt::format("velto.{}", extension);
    if (auto written = write_file(file.m_path, bytes, 0644); !written) return std::move(written).error();
    return file;
  }
  // Clearing the source's directory leaves one owner; otherwise the moved-from object could delete
  // the package while it is still needed.
  PackageFile(PackageFile&& other) noexcept : m_dir{std::move(other.m_dir)}, m_path{std::move(other.m_path)} {
    other.m_dir.clear();
  }
  PackageFile& operator=(PackageFile&&) = delete;
  ~PackageFile() {
    if (m_dir.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
  }
  const std::filesystem::path& path() const { return m_path; }

 private:
  explicit PackageFile(std::filesystem::path dir) : m_dir{std::move(dir)} {}
  std::filesystem::path m_dir;
  std::filesystem::path m_path;
};

Done replace_appimage(const std::vector<unsigned char>& bytes) {
  const char* running = std::getenv("APPIMAGE");
  if (running == nullptr || running[0] != '/') return std::string{"the running AppImage's path is unknown"};
  const std::filesystem::path target{running};
  // Staged in the target's own directory because rename cannot cross filesystems. The rename swaps
  // the name in one step, so the path holds either the whole old file or the whole new one.
  const std::filesystem::path staged =
      target.parent_path() /
      fmt::format(".{}.{}.new", target.filename().string(), host::base::random_uuid_hex());
  if (auto written = write_file(staged, bytes, 0755); !written) {
    ::unlink(staged.c_str());
    return written;
  }
  if (::rename(staged.c_str(), target.c_str()) != 0) {
    // Saved first, since unlink may change errno.
    const int error = errno;
    ::unlink(staged.c_str());
    return fmt::format("{} could not be replaced: {}", target.string(), error_text(error));
  }
  return Done::success();
}

}  // namespace

std::string_view bundle_type_name(BundleType type) {
  switch (type) {
    case BundleType::deb:
      return "deb";
    case BundleType::rpm:
      return "rpm";
    case BundleType::appimage:
      return "appimage";
  }
  return "deb";
}

// The match is exact: `deb` is found, `DEB` gives none. A new type has to join this list as well
// as the switch in `bundle_type_name`.
std::optional<BundleType> bundle_type_from_mark(std::string_view mark) {
  for (BundleType type : {BundleType::deb, BundleType::rpm, BundleType::appimage}) {
    if (mark == bundle_type_name(type)) return type;
  }
  return std::nullopt;
}

std::optional<BundleType> executable_bundle_type() {
  std::string mark;
  // The array has 35 bytes: 18 of prefix, 16 for the type and the literal's closing NUL. Reading
  // stops at the first NUL.
  for (std::size_t i = k_mark_prefix; i < sizeof k_bundle_mark && k_bundle_mark[i] != '\0'; ++i) {
    mark.push_back(k_bundle_mark[i]);
  }
  return bundle_type_from_mark(mark);
}

Result<void, std::string> install_package(BundleType type, const SharedPackage& package) {
  if (!package) return std::string{"there is no package to install"};
  switch (type) {
    case BundleType::deb: {
      auto file = PackageFile::write(*package, "deb");
      if (!file) return std::move(file).error();
      // `file` outlives this call, which waits for the package manager, so the package is removed
      // only after dpkg has ended.
      return run_installer("dpkg", {"-i", file->path().string()});
    }
    case BundleType::rpm: {
      auto file = PackageFile::write(*package, "rpm");
      if (!file) return std::move(file).error();
      return run_installer("rpm", {"-U", "--replacepkgs", file->path().string()});
    }
    case BundleType::appimage:
      return replace_appimage(*package);
  }
  return std::string{"unknown kind of installation"};
}

std::optional<std::string> restart_executable() {
  if (executable_bundle_type() == BundleType::appimage) {
    // Inside an AppImage /proc/self/exe names the program in the mounted image, not the AppImage
    // file. Without an absolute APPIMAGE the link is used after all.
    if (const char* running = std::getenv("APPIMAGE"); running != nullptr && running[0] == '/')
      return running;
  }
  std::error_code error;
  std::string path = std::filesystem::read_symlink("/proc/self/exe", error).string();
  if (error || path.empty()) return std::nullopt;
  // A package that replaced the running executable leaves the old file deleted; the new one is at its path.
  constexpr std::string_view deleted = " (deleted)";
  // `/usr/bin/velto (deleted)` has 24 characters; dropping the suffix's 10 leaves
  // `/usr/bin/velto`.
  if (std::string_view{path}.ends_with(deleted)) path.resize(path.size() - deleted.size());
  return path;
}

std::string restart_application(const std::vector<std::string>& args) {
  auto program = restart_executable();
  if (!program) return "the installed executable could not be found";
  std::vector<std::string> owned = args;
  if (owned.empty()) owned.push_back(*program);
  std::vector<char*> argv;
  // argv points into the strings of `owned`, so `owned` must not change between here and execv.
  for (std::string& arg : owned) argv.push_back(arg.data());
  argv.push_back(nullptr);
  ::execv(program->c_str(), argv.data());
  return fmt::format("{} could not be started: {}", *program, error_text(errno));
}

}  // namespace velto::updater
