// The atomic file write: the content and mode of the result, the directories
// it makes, and that no temporary file survives a write, good or failed.
#include "host/base/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace velto::host::base {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// A file that cannot be opened reads as an empty string, so comparing with expected content also
// catches a missing file, except where that content is itself empty.
std::string read_file(const fs::path& path) {
  std::ifstream in{path, std::ios::binary};
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// The temporary stream is closed at the end of its statement, so the content is on file before the
// mode changes and even a mode without write permission works. Setting the mode with chmod keeps
// the umask out of it. A failed assertion here returns only from this helper; the calling test
// goes on.
void put_file(const fs::path& path, std::string_view content, mode_t mode) {
  std::ofstream{path, std::ios::binary} << content;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// The mask keeps the permission, set-id and sticky bits and drops the file type.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Sorted because a directory is listed in no particular order. Hidden names are included,
// subdirectories are not entered.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator{dir}) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Restores the process's file-creation mask when the test is done.
class UmaskGuard {
 public:
  // umask returns the mask it replaces, so one call both sets the new one and saves the old. The
  // mask belongs to the whole process.
  explicit UmaskGuard(mode_t mask) : m_old{::umask(mask)} {}
  ~UmaskGuard() { ::umask(m_old); }

 private:
  mode_t m_old;
};

TEST(AtomicFile, TheNewFileIsWholeAndPrivateWhateverCameBefore) {
  struct Case {
    const char* name;
    mode_t umask;
    std::optional<mode_t> old_mode;
  };
  // Mask 0277 would cut a file created with 0600 down to 0400, so the expected 0600 cannot come
  // from the creation mode alone.
  const Case cases[] = {
      {"new file, usual mask", 022, std::nullopt},
      {"new file, no mask", 0, std::nullopt},
      {"new file, mask that takes the owner's write", 0277, std::nullopt},
      {"over a world-readable file", 022, 0644},
      {"over an executable file", 0, 0755},
      {"over a read-only file", 022, 0400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path target = dir / "host.json";
    // The old content is longer than the new, so a write that left its tail behind would show in
    // the comparison.
    if (c.old_mode) put_file(target, std::string(1000, 'o'), *c.old_mode);
    {
      UmaskGuard mask{c.umask};
      auto written = write_file_atomically(target, R"({"port":4711,"token":"t"})");
      ASSERT_TRUE(written.ok()) << written.error().text();
    }
    EXPECT_EQ(read_file(target), R"({"port":4711,"token":"t"})");
    EXPECT_EQ(mode_of(target), 0600);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"host.json"}) << "no temporary file may be left";
  }
}

TEST(AtomicFile, MakesMissingDirectoriesFirst) {
  TempDir dir;
  const fs::path target = dir / "one" / "two" / "paired.json";
  ASSERT_TRUE(write_file_atomically(target, "[]").ok());
  EXPECT_TRUE(fs::is_directory(dir / "one" / "two"));
  EXPECT_EQ(read_file(target), "[]");
  EXPECT_EQ(mode_of(target), 0600);
  EXPECT_EQ(names_in(dir / "one" / "two"), std::vector<std::string>{"paired.json"});
}

// Type and size are checked directly, since `read_file` would return the same empty string for a
// missing file.
TEST(AtomicFile, EmptyContentIsAFileToo) {
  TempDir dir;
  ASSERT_TRUE(write_file_atomically(dir / "empty", "").ok());
  EXPECT_TRUE(fs::is_regular_file(dir / "empty"));
  EXPECT_EQ(fs::file_size(dir / "empty"), 0u);
}

TEST(AtomicFile, TemporaryNamesAreFreshVersionFourUuids) {
  const fs::path target = "/home/a/.velto/host.json";
  // The pattern spans 32 hex digits without hyphens: 12, the version digit 4, 3 more, a variant
  // digit from 8 to b, then 15. The name extends the target's own path, which keeps the later
  // rename within one directory.
  const std::regex form{R"(/home/a/\.velto/host\.json\.([0-9a-f]{12})4[0-9a-f]{3}[89ab][0-9a-f]{15}\.new)"};
  const std::string first = atomic_temp_path(target).string();
  const std::string second = atomic_temp_path(target).string();
  EXPECT_TRUE(std::regex_match(first, form)) << first;
  EXPECT_TRUE(std::regex_match(second, form)) << second;
  EXPECT_NE(first, second);
}

TEST(AtomicFile, AFailedRenameLeavesTheTargetAndNoTemporaryFile) {
  TempDir dir;
  // A directory cannot be replaced by a file.
  fs::create_directory(dir / "host.json");
  // The file inside shows afterwards that the directory was left with its content.
  put_file(dir / "host.json" / "inside", "kept", 0644);
  auto written = write_file_atomically(dir / "host.json", "new");
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().kind, IoErrorKind::os);
  EXPECT_EQ(read_file(dir / "host.json" / "inside"), "kept");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"host.json"});
}

TEST(AtomicFile, ADirectoryFlushThatFailsAfterTheRenameIsLoggedNotReported) {
  TempDir dir;
  const fs::path target = dir / "host.json";
  put_file(target, "old", 0600);
  test::LogCapture logs;
  // Takes the place of the directory flush and fails with an I/O error. By then the rename has put
  // the new content in place, so the write still counts as done.
  auto failing_flush = [](const fs::path&) -> IoStatus { return IoError::from_errno(EIO); };
  ASSERT_TRUE(write_file_atomically(target, "new", 0600, failing_flush));
  EXPECT_EQ(read_file(target), "new");
  const auto records = logs.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, spdlog::level::warn);
  EXPECT_NE(records[0].text.find("could not be flushed"), std::string::npos) << records[0].text;
}

TEST(AtomicFile, AParentThatCannotBeMadeFailsBeforeAnythingIsWritten) {
  TempDir dir;
  put_file(dir / "not-a-dir", "file", 0644);
  auto written = write_file_atomically(dir / "not-a-dir" / "host.json", "new");
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(read_file(dir / "not-a-dir"), "file");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"not-a-dir"});
}

// Runs `write` in a child process without root's rights when the tests run as
// root (where permission bits stop no write); returns whether it succeeded.
bool write_without_privileges(const std::function<bool()>& write) {
  if (::geteuid() != 0) return write();
  pid_t child = ::fork();
  if (child == 0) {
    // The group goes first, because after setuid the process may no longer change it. Exit code 2
    // keeps a failed switch apart from a failed write, which gives 1.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    ::_exit(write() ? 0 : 1);
  }
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 2) << "could not give up root's rights";
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(AtomicFile, AnUnwritableDirectoryFailsAndKeepsTheOldTarget) {
  TempDir dir;
  const fs::path locked = dir / "locked";
  fs::create_directory(locked);
  put_file(locked / "host.json", "old", 0644);
  // Anyone may look inside; only root could write there.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  // Set only after the old file is in place, since a tester who is not root could not create it
  // afterwards. Reading and searching stay allowed for the checks below.
  ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);

  // As root the lambda runs in a forked copy of the process, so its result can come back only as
  // the exit status.
  bool ok = write_without_privileges([&] { return write_file_atomically(locked / "host.json", "new").ok(); });
  EXPECT_FALSE(ok);
  EXPECT_EQ(read_file(locked / "host.json"), "old");
  EXPECT_EQ(names_in(locked), std::vector<std::string>{"host.json"});
}

}  // namespace
}  // namespace velto::host::base
