// Start at login's autostart entry, and the loading of the tray library.
#include "src/background/start_at_login.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "src/background/tray.h"
#include "tests/support/env_guard.h"
#include "tests/support/temp_dir.h"

namespace velto {
namespace {

std::string read(const std::filesystem::path& path) {
  std::ifstream in{path};
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(StartAtLogin, EntryStartsTheProgramInTheBackground) {
  test::TempDir dir;
  const auto entry = dir / "autostart" / "velto.desktop";
  XdgStartAtLogin login{entry, std::filesystem::path{"/opt/velto/velto"}};
  ASSERT_TRUE(login.enable().ok());
  EXPECT_EQ(read(entry),
            "[Desktop Entry]\nType=Application\nName=Velto\nExec=\"/opt/velto/velto\" --background\n"
            "Terminal=false\nX-GNOME-Autostart-enabled=true\n");
  ASSERT_TRUE(login.enable().ok()) << "switching on twice rewrites the entry";
  ASSERT_TRUE(login.disable().ok());
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_TRUE(login.disable().ok()) << "switching off without an entry is no failure";
}

TEST(StartAtLogin, ProgramPathIsQuotedForTheExecLine) {
  // Quotes, dollars, backquotes and backslashes are escaped inside the quotes,
  // the backslash once more for the desktop file, and % doubled.
  const std::string text = autostart_entry_text("/opt/my \"app\"/$v`x`\\50%/velto");
  const auto start = text.find("Exec=");
  EXPECT_EQ(text.substr(start, text.find('\n', start) - start),
            R"(Exec="/opt/my \\"app\\"/\\$v\\`x\\`\\\\50%%/velto" --background)");
}

TEST(StartAtLogin, FailsWithoutAProgramOrAWritableDirectory) {
  test::TempDir dir;
  XdgStartAtLogin unknown{dir / "velto.desktop", std::nullopt};
  EXPECT_FALSE(unknown.enable().ok());

  std::ofstream{dir / "autostart"} << "a file, not a directory";
  XdgStartAtLogin blocked{dir / "autostart" / "velto.desktop", std::filesystem::path{"/usr/bin/velto"}};
  EXPECT_FALSE(blocked.enable().ok());
}

TEST(StartAtLogin, EntryLivesInTheXdgConfigDirectory) {
  {
    test::EnvGuard xdg{"XDG_CONFIG_HOME", "/tmp/config"};
    EXPECT_EQ(autostart_entry_path(), std::filesystem::path{"/tmp/config/autostart/dev.velto.app.desktop"});
  }
  test::EnvGuard xdg{"XDG_CONFIG_HOME", std::nullopt};
  test::EnvGuard home{"HOME", "/home/someone"};
  EXPECT_EQ(autostart_entry_path(),
            std::filesystem::path{"/home/someone/.config/autostart/dev.velto.app.desktop"});
}

// An entry that an earlier build wrote under the old name moves to the new one at the next switch on, and
// goes at a switch off; neither is left behind to start Velto twice.
TEST(StartAtLogin, TheEntryOfAnEarlierNameIsMovedNotLeftBehind) {
  test::TempDir dir;
  const auto entry = dir / "autostart" / "dev.velto.app.desktop";
  const auto former = dir / "autostart" / "velto.desktop";
  XdgStartAtLogin login{entry, std::filesystem::path{"/usr/bin/velto"}, std::nullopt, former};
  auto write_former = [&] {
    std::filesystem::create_directories(former.parent_path());
    std::ofstream{former} << "[Desktop Entry]\nExec=velto --background\n";
  };
  write_former();
  ASSERT_TRUE(login.enable().ok());
  EXPECT_TRUE(std::filesystem::exists(entry));
  EXPECT_FALSE(std::filesystem::exists(former));

  write_former();
  ASSERT_TRUE(login.disable().ok());
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_FALSE(std::filesystem::exists(former));
}

TEST(TrayLibrary, LoadsTheFirstLibraryThatLoadsByName) {
  const char* names[] = {"libvelto-no-such-indicator.so.1", "libayatana-appindicator3.so.1"};
  auto loaded = load_indicator_library(names);
  if (!loaded) GTEST_SKIP() << "libayatana-appindicator3-1 is not installed: " << loaded.error();
  EXPECT_EQ((*loaded)->name, "libayatana-appindicator3.so.1");
  EXPECT_NE((*loaded)->indicator_new, nullptr);
}

TEST(TrayLibrary, NoLibraryIsAFailureNamingWhatWasTried) {
  const char* names[] = {"libvelto-no-such-indicator.so.1"};
  auto loaded = load_indicator_library(names);
  ASSERT_FALSE(loaded.ok());
  EXPECT_NE(loaded.error().find("libvelto-no-such-indicator.so.1"), std::string::npos) << loaded.error();
}

TEST(StartAtLogin, EntryNamesTheApplicationIcon) {
  test::TempDir dir;
  const auto entry = dir / "velto.desktop";
  XdgStartAtLogin login{entry, std::filesystem::path{"/opt/velto/velto"},
                        std::filesystem::path{"/d/a\\b/velto.png"}};
  ASSERT_TRUE(login.enable().ok());
  const std::string text = read(entry);
  EXPECT_NE(text.find("\nIcon=/d/a\\\\b/velto.png\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("Icon=", text.find("Icon=") + 1), std::string::npos) << "one icon line";
}

}  // namespace
}  // namespace velto
