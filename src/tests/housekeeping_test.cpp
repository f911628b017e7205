// The clean-up passes: old shell-bootstrap logs and left-over pasted images.
#include "src/app/housekeeping.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "tests/support/env_guard.h"
#include "tests/support/temp_dir.h"

namespace velto::app {
namespace {

using namespace std::chrono_literals;

// Creates the file, then sets its access and modification times, splitting the time into whole
// seconds and the remaining nanoseconds that timespec wants. The order matters, as writing would
// renew the modification time.
void touch(const std::filesystem::path& path, std::chrono::nanoseconds modified) {
  std::ofstream{path} << "log";
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(modified);
  const timespec times[2] = {{seconds.count(), (modified - seconds).count()},
                             {seconds.count(), (modified - seconds).count()}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

TEST(PruneBootstrapLogs, RemovesOnlyFilesOlderThanSevenDays) {
  test::TempDir dir;
  // The odd 123ns make the limit visible to the nanosecond: the first two rows fall in the same
  // second, at 123 and 122ns, so a comparison in whole seconds would treat them alike.
  const std::chrono::nanoseconds now = std::chrono::seconds{1'800'000'000} + 123ns;
  struct Row {
    const char* name;
    std::chrono::nanoseconds age;
    bool stays;
  };
  // The limit itself still stays; only a greater age is removed. A future time gives a negative
  // age and stays too.
  const Row rows[] = {
      {"exactly seven days", bootstrap_log_age_limit, true},
      {"a nanosecond more", bootstrap_log_age_limit + 1ns, false},
      {"a day old", 24h, true},
      {"a month old", 24h * 30, false},
      {"modified in the future", -1h, true},
      {"modified just now", 0ns, true},
  };
  for (const Row& row : rows) touch(dir / row.name, now - row.age);
  std::filesystem::create_directory(dir / "old directory");
  // The stream cannot open a directory, so nothing is written and just the times change; age alone
  // must not remove it.
  touch(dir / "old directory", now - 24h * 30);

  prune_bootstrap_logs(dir.path(), now);

  for (const Row& row : rows) EXPECT_EQ(std::filesystem::exists(dir / row.name), row.stays) << row.name;
  EXPECT_TRUE(std::filesystem::is_directory(dir / "old directory"));
}

TEST(PruneBootstrapLogs, ADirectoryThatIsNotThereIsNoFault) {
  // Nothing to expect here: the test passes when the call returns without throwing.
  prune_bootstrap_logs("/nonexistent/shell-bootstrap");
}

TEST(CleanupPasteFiles, RemovesEveryPastedImageWhateverItsAge) {
  test::TempDir dir;
  test::EnvGuard tmp{"TMPDIR", dir.path().string()};
  // The bare prefix velto_paste_ is enough for removal. It must stand at the start, and
  // velto_pasted.png lacks the last underscore. All are new, so age plays no part.
  for (const char* name :
       {"velto_paste_1.png", "velto_paste_", "my_velto_paste_1.png", "velto_pasted.png", "other"}) {
    std::ofstream{dir / name} << "x";
  }
  std::filesystem::create_directory(dir / "velto_paste_dir");

  cleanup_paste_files();

  EXPECT_FALSE(std::filesystem::exists(dir / "velto_paste_1.png"));
  EXPECT_FALSE(std::filesystem::exists(dir / "velto_paste_"));
  EXPECT_TRUE(std::filesystem::exists(dir / "my_velto_paste_1.png"));
  EXPECT_TRUE(std::filesystem::exists(dir / "velto_pasted.png"));
  EXPECT_TRUE(std::filesystem::exists(dir / "other"));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "velto_paste_dir"));
}

}  // namespace
}  // namespace velto::app
