// The process uses one SQLite: the system's shared library, which the web
// view's libraries load too, with the features the store relies on.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <string>

#include "src/db/db.h"

namespace velto::db {
namespace {

// The distinct files named libsqlite3* that the process has mapped.
std::set<std::string> mapped_sqlite_libraries() {
  std::set<std::string> files;
  std::ifstream maps{"/proc/self/maps"};
  std::string line;
  while (std::getline(maps, line)) {
    const auto slash = line.find('/');
    if (slash == std::string::npos) continue;
    const std::string path = line.substr(slash);
    const auto name = path.substr(path.rfind('/') + 1);
    if (name.rfind("libsqlite3", 0) == 0) files.insert(path);
  }
  return files;
}

TEST(SqliteLibrary, ExactlyOneSharedCopyIsMapped) {
  ASSERT_EQ(sqlite3_libversion_number(), SQLITE_VERSION_NUMBER);  // the headers belong to the library in use
  const auto files = mapped_sqlite_libraries();
  ASSERT_EQ(files.size(), 1u);
  Dl_info info{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&sqlite3_open_v2), &info), 0);
  char resolved[PATH_MAX];
  ASSERT_NE(realpath(info.dli_fname, resolved), nullptr);
  EXPECT_EQ(std::string{resolved}, *files.begin());
}

TEST(SqliteLibrary, WebViewLibraryLoadsTheSameCopy) {
  if (access("/usr/lib/x86_64-linux-gnu/libwebkit2gtk-4.1.so.0", F_OK) != 0)
    GTEST_SKIP() << "no web view library";
  const auto before = mapped_sqlite_libraries();
  // In a child, so that the web view library's start-up stays out of this process.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    void* webkit = dlopen("libwebkit2gtk-4.1.so.0", RTLD_LAZY | RTLD_LOCAL);
    const auto after = mapped_sqlite_libraries();
    _exit(webkit == nullptr ? 2 : (after == before ? 0 : 1));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: the library did not load; 1: it mapped another SQLite";
}

TEST(SqliteLibrary, HasWhatTheStoreNeeds) {
  auto build = check_sqlite_build();
  EXPECT_TRUE(build.ok()) << build.error();
  EXPECT_NE(sqlite3_threadsafe(), 0);
  EXPECT_GE(sqlite3_libversion_number(), 3037000);
}

}  // namespace
}  // namespace velto::db
