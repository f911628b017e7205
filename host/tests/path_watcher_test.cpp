// The path watcher: when bursts of changes are reported (on a made-up
// clock), and a real inotify watch of a directory tree and of a file that an
// editor replaces.
#include "host/path_watcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/loopback_client.h"
#include "tests/support/temp_dir.h"

namespace velto::host {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;
using test::TempDir;

// ---------------------------------------------------------------------------
// Bursts on a made-up clock

// Feeds changes at the given times (ms) and returns when bursts were
// reported, checking for a due burst every millisecond as the watcher would.
std::vector<int64_t> reports_for(const std::vector<int64_t>& changes, DebounceTimes times = {}) {
  Debouncer debouncer{times};
  const Clock::time_point zero{};
  std::vector<int64_t> reports;
  size_t next = 0;
  const int64_t end = (changes.empty() ? 0 : changes.back()) + 10000;
  for (int64_t now = 0; now <= end; ++now) {
    const auto at = zero + milliseconds{now};
    if (debouncer.take_due(at)) reports.push_back(now);
    while (next < changes.size() && changes[next] == now) {
      debouncer.on_change(at);
      ++next;
    }
  }
  return reports;
}

std::vector<int64_t> every(int64_t step, int64_t from, int64_t to) {
  std::vector<int64_t> out;
  for (int64_t t = from; t <= to; t += step) out.push_back(t);
  return out;
}

TEST(Debouncer, TenChangesAHundredMillisecondsApartAreOneReport) {
  EXPECT_EQ(reports_for(every(100, 0, 900)), std::vector<int64_t>{1200});
}

TEST(Debouncer, ChangesThatGoOnAreReportedEveryTwoSeconds) {
  EXPECT_EQ(reports_for(every(100, 0, 5000)), (std::vector<int64_t>{2000, 4000, 5300}));
}

TEST(Debouncer, SeparateChangesAreSeparateReports) {
  EXPECT_EQ(reports_for({0, 1000}), (std::vector<int64_t>{300, 1300}));
  EXPECT_TRUE(reports_for({}).empty());
  EXPECT_FALSE(Debouncer{}.due());
}

// ---------------------------------------------------------------------------
// Watching for real

// Counts the watcher's reports and remembers when they came.
class Reports {
 public:
  std::function<void()> callback() {
    return [this] {
      std::lock_guard lock{m_mutex};
      m_times.push_back(Clock::now());
    };
  }
  size_t count() const {
    std::lock_guard lock{m_mutex};
    return m_times.size();
  }
  Clock::time_point last() const {
    std::lock_guard lock{m_mutex};
    return m_times.back();
  }
  // True when the count reaches `n` within the limit.
  bool reach(size_t n, milliseconds limit = milliseconds{10000}) const {
    return test::eventually([&] { return count() >= n; }, limit);
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<Clock::time_point> m_times;
};

void append(const fs::path& path, std::string_view text) {
  std::ofstream{path, std::ios::app} << text;
}

// Short times keep the tests quick; the rule is the one checked above.
constexpr DebounceTimes k_quick{milliseconds{80}, milliseconds{2000}};

TEST(PathWatcher, ABurstOfWritesIsOneReportAfterTheQuiet) {
  TempDir dir;
  Reports reports;
  auto watcher = PathWatcher::start(dir.path(), reports.callback(), {milliseconds{400}, milliseconds{10000}});
  ASSERT_TRUE(watcher) << watcher.error().text();
  Clock::time_point last_write;
  for (int i = 0; i < 10; ++i) {
    append(dir / "file", "x");
    last_write = Clock::now();
    std::this_thread::sleep_for(milliseconds{30});
  }
  ASSERT_TRUE(reports.reach(1));
  EXPECT_GE(reports.last() - last_write, milliseconds{390});
  EXPECT_FALSE(reports.reach(2, milliseconds{800}));
}

TEST(PathWatcher, FollowsNewDirectoriesBelowTheRoot) {
  TempDir dir;
  fs::create_directories(dir / "old" / "deep");
  Reports reports;
  auto watcher = PathWatcher::start(dir.path(), reports.callback(), k_quick);
  ASSERT_TRUE(watcher);

  append(dir / "old" / "deep" / "a", "x");  // present before the watch
  ASSERT_TRUE(reports.reach(1));
  fs::create_directories(dir / "new" / "inner");
  ASSERT_TRUE(reports.reach(2));
  std::this_thread::sleep_for(milliseconds{20});
  append(dir / "new" / "inner" / "b", "x");  // made after the watch
  EXPECT_TRUE(reports.reach(3));
}

TEST(PathWatcher, ReadingWatchedFilesIsNoChange) {
  TempDir dir;
  append(dir / "file", "content");
  Reports reports;
  auto watcher = PathWatcher::start(dir.path(), reports.callback(), k_quick);
  ASSERT_TRUE(watcher);
  std::string text;
  std::ifstream{dir / "file"} >> text;
  (void)fs::directory_iterator{dir.path()};
  EXPECT_FALSE(reports.reach(1, milliseconds{400}));
}

TEST(PathWatcher, AFileReplacedByRenameIsStillWatched) {
  TempDir dir;
  append(dir / "file", "one");
  Reports reports;
  auto watcher = PathWatcher::start(dir / "file", reports.callback(), k_quick);
  ASSERT_TRUE(watcher);

  append(dir / "file.new", "two");
  fs::rename(dir / "file.new", dir / "file");
  ASSERT_TRUE(reports.reach(1));
  const size_t after_replace = reports.count();
  std::this_thread::sleep_for(milliseconds{20});
  append(dir / "file", "three");
  EXPECT_TRUE(reports.reach(after_replace + 1));
}

TEST(PathWatcher, AMissingPathCannotBeWatched) {
  TempDir dir;
  Reports reports;
  auto watcher = PathWatcher::start(dir / "missing", reports.callback());
  ASSERT_FALSE(watcher);
  EXPECT_EQ(watcher.error().text(), (dir / "missing").string() + ": No such file or directory");
}

TEST(PathWatcher, DroppingTheWatcherStopsTheReports) {
  TempDir dir;
  Reports reports;
  auto watcher = PathWatcher::start(dir.path(), reports.callback(), k_quick);
  ASSERT_TRUE(watcher);
  append(dir / "file", "x");
  watcher.value().reset();  // joins the watcher's thread, mid-burst or not
  const size_t seen = reports.count();
  append(dir / "file", "y");
  EXPECT_FALSE(reports.reach(seen + 1, milliseconds{300}));
}

}  // namespace
}  // namespace velto::host
