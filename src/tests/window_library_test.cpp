// Finding and loading the window library: where it is looked for, and what a user reads when it is missing,
// broken or not Velto's. The library itself is started by the windowed tests.
#include "src/app/window_library.h"

#include <gtest/gtest.h>
#include <link.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/temp_dir.h"

namespace velto::app {
namespace {

namespace fs = std::filesystem;

// A shared library this test process has loaded (none of them exports the window's entry).
fs::path some_loaded_library() {
  fs::path found;
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        const std::string name = info->dlpi_name ? info->dlpi_name : "";
        if (name.find("libc.so") == std::string::npos) return 0;
        *static_cast<fs::path*>(data) = name;
        return 1;
      },
      &found);
  return found;
}

TEST(WindowLibrary, IsLookedForBesideTheExecutableAndThenInTheInstalledPlace) {
  EXPECT_EQ(window_library_candidates("/usr/bin/velto"),
            (std::vector<fs::path>{"/usr/bin/velto-window.so", "/usr/lib/velto/velto-window.so"}));
  EXPECT_EQ(window_library_candidates("/opt/v/build/velto"),
            (std::vector<fs::path>{"/opt/v/build/velto-window.so", "/opt/v/lib/velto/velto-window.so"}));
}

TEST(WindowLibrary, WhatCannotBeRunIsReportedWithExitCodeOne) {
  test::TempDir dir;
  const fs::path missing = dir / "velto-window.so";
  const fs::path broken = dir / "broken.so";
  std::ofstream{broken} << "not a library\n";
  const fs::path foreign = some_loaded_library();
  ASSERT_FALSE(foreign.empty());
  struct Case {
    const char* name;
    std::vector<fs::path> candidates;
    std::string message;
  };
  const Case cases[] = {
      {"none of them exists",
       {missing, dir / "lib" / "velto-window.so"},
       "velto: the window library is missing; looked for " + missing.string() + " " +
           (dir / "lib" / "velto-window.so").string() + "\n"},
      {"a file that is no library",
       {broken},
       "velto: cannot load the window library " + broken.string() + ": "},
      {"the first that exists is taken",
       {missing, broken},
       "cannot load the window library " + broken.string()},
      {"a library without the entry",
       {foreign},
       "velto: " + foreign.string() + " is not Velto's window library (it has no velto_window_run)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream err;
    EXPECT_EQ(run_window_library(c.candidates, Cli{}, err), 1);
    EXPECT_NE(err.str().find(c.message), std::string::npos) << err.str();
  }
}

}  // namespace
}  // namespace velto::app
