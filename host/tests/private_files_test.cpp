// Private files: the modes of what is made under any file-creation mask, and
// the mend of a tree left open to others (content untouched, links neither
// followed nor changed, other users' files and kept paths left alone).
#include "host/base/private_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "tests/support/temp_dir.h"

namespace velto::host::base {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// lstat reports on a link itself and not on its target. The mask 07777 drops the file type and
// keeps the permission bits along with set-id and sticky. If lstat fails, the check fails and the
// zeroed struct gives mode 0.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// The mode is set by chmod after the write, because the mode a new file gets depends on the umask,
// while chmod sets exactly what is asked. The stream is a temporary, so the content is written and
// the file closed before that.
void put_file(const fs::path& path, std::string_view content, mode_t mode) {
  std::ofstream{path, std::ios::binary} << content;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

std::string read_file(const fs::path& path) {
  std::ifstream in{path, std::ios::binary};
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// The umask belongs to the whole process, so it must be put back for later tests. The destructor
// does so even when an ASSERT leaves the test early.
class UmaskGuard {
 public:
  explicit UmaskGuard(mode_t mask) : m_old{::umask(mask)} {}
  ~UmaskGuard() { ::umask(m_old); }

 private:
  mode_t m_old;
};

// Mask 0 would leave everything open that the creating call allows. Mask 0277 also takes the
// owner's write bit: 0700 would become 0500 and 0600 would become 0400. The exact modes below
// therefore hold only if they are set regardless of the mask.
TEST(PrivateFiles, AreMadeOwnerOnlyUnderAnyMask) {
  for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0277}}) {
    SCOPED_TRACE(mask);
    TempDir dir;
    {
      // The guard covers only the two calls under test; the temporary directory is made before it,
      // under the usual mask.
      UmaskGuard guard{mask};
      ASSERT_TRUE(make_private_directories(dir / "home" / ".velto"));
      ASSERT_TRUE(make_private_file(dir / "home" / ".velto" / "velto-v2.db"));
    }
    EXPECT_EQ(mode_of(dir / "home"), 0700u);
    EXPECT_EQ(mode_of(dir / "home" / ".velto"), 0700u);
    EXPECT_EQ(mode_of(dir / "home" / ".velto" / "velto-v2.db"), 0600u);
    EXPECT_EQ(fs::file_size(dir / "home" / ".velto" / "velto-v2.db"), 0u);
  }
}

// Shows how the three functions treat what is already there. make_private_directories accepts an
// existing directory and leaves its mode at 0755, make_private_file closes a file from 0644 to
// 0600 without emptying it, and keep_private closes a file but does not create a missing one.
TEST(PrivateFiles, ThoseThatExistAreClosedToOthersAndKeepTheirContent) {
  TempDir dir;
  fs::create_directory(dir / "open");
  ::chmod((dir / "open").c_str(), 0755);
  put_file(dir / "store", "typed commands", 0644);
  ASSERT_TRUE(make_private_directories(dir / "open"));
  EXPECT_EQ(mode_of(dir / "open"), 0755u) << "a directory that exists is the mend's to change";
  ASSERT_TRUE(make_private_file(dir / "store"));
  EXPECT_EQ(mode_of(dir / "store"), 0600u);
  EXPECT_EQ(read_file(dir / "store"), "typed commands");

  put_file(dir / "store-wal", "journal", 0664);
  ASSERT_TRUE(keep_private(dir / "store-wal"));
  EXPECT_EQ(mode_of(dir / "store-wal"), 0600u);
  EXPECT_TRUE(keep_private(dir / "store-shm")) << "a missing file is no failure";
  EXPECT_FALSE(fs::exists(dir / "store-shm"));
}

// Both functions must fail on the link and leave its target at 0644. Following it would change the
// mode of a file that lies somewhere else.
TEST(PrivateFiles, ALinkInTheFilesPlaceIsNotFollowed) {
  TempDir dir;
  put_file(dir / "elsewhere", "someone's", 0644);
  fs::create_symlink(dir / "elsewhere", dir / "store");
  EXPECT_FALSE(make_private_file(dir / "store"));
  EXPECT_FALSE(keep_private(dir / "store"));
  EXPECT_EQ(mode_of(dir / "elsewhere"), 0644u);
  put_file(dir / "plain", "", 0644);
  EXPECT_FALSE(make_private_directories(dir / "plain" / "below")) << "a file where a directory belongs";
}

TEST(PrivateFiles, TheMendClosesATreeToOthers) {
  TempDir dir;
  TempDir outside;
  const fs::path home = dir / ".velto";
  fs::create_directories(home / "bin");
  fs::create_directories(home / "deep" / "er");
  // The modes are set outright because those from create_directories depend on the umask, and the
  // count of mended entries below needs all four to be open.
  for (const auto& d : {home, home / "bin", home / "deep", home / "deep" / "er"}) ::chmod(d.c_str(), 0755);
  put_file(home / "velto-v2.db", "store", 0644);
  put_file(home / "velto-v2.db-wal", "wal", 0644);
  put_file(home / "sign-ins.json", "secret", 0666);
  put_file(home / "already", "fine", 0600);
  put_file(home / "deep" / "er" / "file", "deep", 0640);
  put_file(home / "bin" / "velto", "#!/bin/sh\n", 0755);
  put_file(outside / "target", "not ours to change", 0644);
  ::chmod(outside.path().c_str(), 0755);
  // One link leads to a file and one to a directory, both outside the tree. Following either would
  // show up as a changed mode in outside.
  fs::create_symlink(outside / "target", home / "link");
  fs::create_directory_symlink(outside.path(), home / "dirlink");

  // Kept paths are given relative to the root of the tree. The open files that count are the two
  // store files, sign-ins.json and deep/er/file. Not counted are "already", which is at 0600
  // before the mend, the kept bin/velto and the two links.
  const Mended mended = mend_private_tree(home, {"bin/velto"});
  EXPECT_EQ(mended.failed, 0u);
  EXPECT_FALSE(mended.cut_short);
  // The four directories and the four open files.
  EXPECT_EQ(mended.entries, 8u);
  for (const auto& d : {home, home / "bin", home / "deep", home / "deep" / "er"})
    EXPECT_EQ(mode_of(d), 0700u) << d;
  EXPECT_EQ(mode_of(home / "velto-v2.db"), 0600u);
  EXPECT_EQ(mode_of(home / "velto-v2.db-wal"), 0600u);
  EXPECT_EQ(mode_of(home / "sign-ins.json"), 0600u);
  EXPECT_EQ(mode_of(home / "already"), 0600u);
  EXPECT_EQ(mode_of(home / "deep" / "er" / "file"), 0600u);
  EXPECT_EQ(mode_of(home / "bin" / "velto"), 0755u) << "a kept path keeps its mode";
  EXPECT_EQ(read_file(home / "sign-ins.json"), "secret");
  EXPECT_EQ(mode_of(outside / "target"), 0644u) << "a link was followed";
  EXPECT_EQ(mode_of(outside.path()), 0755u) << "a link to a directory was followed";
  EXPECT_TRUE(fs::is_symlink(home / "link"));

  // A second mend has nothing left to do.
  EXPECT_EQ(mend_private_tree(home, {"bin/velto"}).entries, 0u);
}

TEST(PrivateFiles, TheMendLeavesOtherUsersFiles) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  TempDir dir;
  put_file(dir / "theirs", "theirs", 0644);
  // Handing the file to another owner is what makes the mend pass it by. It must not count as a
  // failure, and the file beside it must still be closed.
  ASSERT_EQ(::chown((dir / "theirs").c_str(), 65534, 65534), 0);
  put_file(dir / "ours", "ours", 0644);
  EXPECT_EQ(mend_private_tree(dir.path()).failed, 0u);
  EXPECT_EQ(mode_of(dir / "theirs"), 0644u);
  EXPECT_EQ(mode_of(dir / "ours"), 0600u);
}

// A missing root is neither a failure nor a reason to create it.
TEST(PrivateFiles, TheMendOfAMissingTreeDoesNothing) {
  TempDir dir;
  const Mended mended = mend_private_tree(dir / "none");
  EXPECT_EQ(mended.entries, 0u);
  EXPECT_EQ(mended.failed, 0u);
  EXPECT_FALSE(fs::exists(dir / "none"));
}

}  // namespace
}  // namespace velto::host::base
