/*
 * Checks how window states are written to and read from their JSON file, and where that file lies
 * by default. The fixture gives each test a directory that is removed before and after it; the
 * file's parent does not exist until a write or a save makes it. Loading is expected to be
 * lenient, dropping what it cannot use, while saving reports its failure. The path test works on
 * the process environment instead and puts it back at the end.
 */
#include "src/shell/window_state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace velto::shell {
namespace {

namespace fs = std::filesystem;

class WindowStateFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep test processes that run side by side out of each other's
    // directory.
    m_dir = fs::temp_directory_path() / ("velto-window-state-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(m_dir);
  }
  void TearDown() override { fs::remove_all(m_dir); }
  // "nested" is missing after SetUp, so a save that comes first has to create the directories
  // itself.
  std::string path() const { return (m_dir / "nested" / ".window-state.json").string(); }
  void write(const std::string& text) {
    fs::create_directories(fs::path{path()}.parent_path());
    std::ofstream{path()} << text;
  }
  fs::path m_dir;
};

TEST_F(WindowStateFile, RoundTripsEveryKeptField) {
  WindowStates states;
  states["main"] = WindowState{1024, 700, 30, 40, true, false, false};
  // Has no position and the opposite of every flag in "main", so a flag that is lost and falls
  // back to a default shows in one of the two.
  states["win-1"] = WindowState{800, 600, std::nullopt, std::nullopt, false, true, true};
  ASSERT_TRUE(save_window_states(path(), states).ok());
  EXPECT_EQ(load_window_states(path()), states);
  struct stat info {};
  ASSERT_EQ(::stat(path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  for (const auto& entry : fs::directory_iterator{fs::path{path()}.parent_path()}) {
    EXPECT_EQ(entry.path().filename(), ".window-state.json") << "no temporary file stays behind";
  }
}

TEST_F(WindowStateFile, MissingOrDamagedFilesGiveNoStates) {
  EXPECT_TRUE(load_window_states(path()).empty());
  // "[1, 2]" is valid JSON but not an object; the last text breaks off in the middle.
  for (const char* text : {"", "not json", "[1, 2]", "{\"main\": "}) {
    SCOPED_TRACE(text);
    write(text);
    EXPECT_TRUE(load_window_states(path()).empty());
  }
}

TEST_F(WindowStateFile, LeavesOutDamagedEntriesOnly) {
  // Only "main" and "half-position" have a usable size: the others lack it, have a zero, a string
  // or a number beyond 32 bits, or are no object at all.
  write(R"({
    "main": {"width": 900, "height": 650, "x": 5, "y": 6, "maximized": false},
    "no-size": {"x": 1, "y": 2},
    "zero": {"width": 0, "height": 600},
    "text": {"width": "900", "height": 600},
    "huge": {"width": 1e12, "height": 600},
    "list": [1, 2],
    "half-position": {"width": 300, "height": 200, "x": 5}
  })");
  const WindowStates states = load_window_states(path());
  ASSERT_EQ(states.size(), 2u);
  // The last two flags are not in the JSON, so true and false here are their defaults.
  EXPECT_EQ(states.at("main"), (WindowState{900, 650, 5, 6, false, true, false}));
  // An x without a y gives no position at all, but the size is kept.
  EXPECT_EQ(states.at("half-position"),
            (WindowState{300, 200, std::nullopt, std::nullopt, false, true, false}));
}

TEST_F(WindowStateFile, FailsWhenTheDirectoryCannotBeMade) {
  // Makes a regular file at path(), below which no directory can be created, whatever the user's
  // rights.
  write("{}");
  const std::string under_a_file = path() + "/inside/.window-state.json";
  EXPECT_FALSE(save_window_states(under_a_file, {}).ok());
}

TEST(WindowStatePath, FollowsXdgConfigHome) {
  const char* saved = std::getenv("XDG_CONFIG_HOME");
  // Copied because setenv may invalidate the pointer that getenv returned.
  const std::string kept = saved ? saved : "";
  ::setenv("XDG_CONFIG_HOME", "/tmp/config", 1);
  EXPECT_EQ(default_window_state_path("dev.velto.app"), "/tmp/config/dev.velto.app/.window-state.json");
  ::setenv("XDG_CONFIG_HOME", "relative", 1);
  // A relative XDG_CONFIG_HOME is ignored in favour of ~/.config, which can be checked only with
  // an absolute HOME.
  const char* home = std::getenv("HOME");
  if (home && *home == '/') {
    EXPECT_EQ(default_window_state_path("dev.velto.app"),
              std::string{home} + "/.config/dev.velto.app/.window-state.json");
  }
  // Only the pointer's nullness is used here. A variable that was unset is removed again, not left
  // behind empty.
  if (saved)
    ::setenv("XDG_CONFIG_HOME", kept.c_str(), 1);
  else
    ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace velto::shell
