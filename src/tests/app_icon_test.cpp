// The application icon kept on disk for the tray and the start-at-login entry.
#include "src/app/app_icon.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "src/shell/app_context.h"
#include "tests/support/env_guard.h"
#include "tests/support/temp_dir.h"

namespace velto::app {
namespace {

// Binary mode and stream iterators keep all bytes as stored, blanks and line ends included. A file
// that cannot be opened reads as an empty string.
std::string read(const std::filesystem::path& path) {
  std::ifstream in{path, std::ios::binary};
  return {std::istreambuf_iterator<char>{in}, std::istreambuf_iterator<char>{}};
}

TEST(AppIcon, EveryWindowIconSizeIsAnEmbeddedPicture) {
  const shell::AppContext context = shell::velto_app_context();
  ASSERT_FALSE(context.window_icons.empty());
  for (const std::string& path : context.window_icons) {
    auto asset = context.assets.get(path);
    ASSERT_TRUE(asset) << path;
    // The size is asserted before the first four bytes are read below, so a short or empty picture
    // ends the test here.
    ASSERT_GT(asset->bytes.size(), 8u) << path;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(asset->bytes.data()), 4), "\x89PNG") << path;
  }
}

TEST(AppIcon, IsKeptInTheDataDirectoryAndRewrittenOnlyWhenItChanged) {
  test::TempDir dir;
  // The variable has to be set before app_icon_file is called, because the icon's place is derived
  // from it: data directory, then product identifier, then velto.png.
  test::EnvGuard data{"XDG_DATA_HOME", (dir / "data").string()};
  const shell::AppContext context = shell::velto_app_context();
  auto kept = app_icon_file(context.assets, context.product.identifier);
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, dir / "data" / context.product.identifier / "velto.png");
  auto asset = context.assets.get("/assets/icons/velto-256.png");
  ASSERT_TRUE(asset);
  EXPECT_EQ(read(*kept),
            std::string(reinterpret_cast<const char*>(asset->bytes.data()), asset->bytes.size()));

  const auto written = std::filesystem::last_write_time(*kept);
  EXPECT_EQ(app_icon_file(context.assets, context.product.identifier), kept);
  EXPECT_EQ(std::filesystem::last_write_time(*kept), written) << "an unchanged icon is not written again";

  // The temporary stream is closed at the end of this statement, so the shorter text is on disk
  // before the next call compares the file with the embedded picture.
  std::ofstream{*kept, std::ios::trunc} << "old picture";
  EXPECT_EQ(app_icon_file(context.assets, context.product.identifier), kept);
  EXPECT_EQ(read(*kept).size(), asset->bytes.size()) << "a changed icon file is replaced";
}

TEST(AppIcon, AnUnwritablePlaceGivesNoIcon) {
  test::TempDir dir;
  // A regular file in the place of a directory makes the write fail for every user, root included,
  // which permission bits would not.
  std::ofstream{dir / "blocked"} << "a file, not a directory";
  const std::uint8_t image[] = {1, 2, 3};
  EXPECT_FALSE(keep_icon_file(image, dir / "blocked" / "velto.png"));
}

}  // namespace
}  // namespace velto::app
