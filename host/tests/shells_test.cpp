#include "host/shells.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "host/tests/test_files.h"
#include "tests/support/temp_dir.h"

namespace velto::host {
namespace {

namespace fs = std::filesystem;
using wire::HostErrorCode;
using wire::ShellType;

using testing::read_file;

TEST(ShellsFile, ListsBashAndZshOnlyOncePerFile) {
  test::TempDir dir;
  const auto bash = testing::write_file(dir / "bin/bash", "");
  const auto rbash = testing::write_file(dir / "bin/rbash", "");
  const auto zsh = testing::write_file(dir / "usr/bin/zsh5", "");
  testing::write_file(dir / "bin/fish", "");
  testing::write_file(dir / "bin/pwsh", "");
  fs::create_symlink(bash, dir / "usr/bin/bash");  // the same shell under a second name
  fs::create_directories(dir / "bin/zsh-dir");
  const std::string root = dir.path().string();
  const std::string text = "# /etc/shells: valid login shells\n" + root + "/bin/bash\n" + root +
                           "/usr/bin/bash\n" + "  " + root + "/bin/rbash  \n" + root + "/usr/bin/zsh5\n" +
                           root + "/bin/fish\n" + root + "/bin/pwsh\n" + root + "/bin/zsh-missing\n" + root +
                           "/bin/zsh-dir\n" + "bash\n\n" + root + "/bin/bash\n";
  const std::vector<wire::ShellInfo> expected = {
      {"bash", root + "/bin/bash", ShellType::bash},
      {"rbash", root + "/bin/rbash", ShellType::bash},
      {"zsh5", root + "/usr/bin/zsh5", ShellType::zsh},
  };
  EXPECT_EQ(list_shells(testing::write_file(dir / "shells", text)), expected);

  // Windows line ends read the same.
  std::string crlf;
  for (char c : text) {
    if (c == '\n') crlf.push_back('\r');
    crlf.push_back(c);
  }
  EXPECT_EQ(list_shells(testing::write_file(dir / "shells-crlf", crlf)), expected);
  EXPECT_TRUE(list_shells(dir / "absent").empty());
}

TEST(ShellsFile, ShellTypeComesFromTheFileName) {
  struct Case {
    const char* line;
    std::optional<ShellType> type;
  };
  const Case cases[] = {
      {"/bin/bash", ShellType::bash},    {"/bin/RBash", ShellType::bash},
      {"/usr/bin/zsh", ShellType::zsh},  {"/opt/zsh-bash/zsh", ShellType::zsh},
      {"/bin/zshbash", ShellType::bash}, {"/bin/sh", std::nullopt},
      {"/usr/bin/pwsh", std::nullopt},   {"#/bin/bash", std::nullopt},
      {"bin/bash", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const auto parsed = parse_shells_file(c.line);
    ASSERT_EQ(parsed.size(), c.type ? 1u : 0u);
    if (c.type) {
      EXPECT_EQ(parsed[0].shell_type, *c.type);
    }
  }
}

TEST(IntegrationDir, Versions) {
  for (const char* ok : {"1.4.2", "0.9.0+build.7", "2024_01-rc1", "a", "..."}) {
    SCOPED_TRACE(ok);
    auto dir = integration_dir_for_version("/home/u/.velto", ok);
    ASSERT_TRUE(dir);
    EXPECT_EQ(*dir, fs::path{"/home/u/.velto/shell-integration"} / ok);
  }
  for (const char* bad : {"", ".", "..", "1/2", "../x", "1 2", "1\\2", "v\xc3\xa9"}) {
    SCOPED_TRACE(bad);
    auto dir = integration_dir_for_version("/home/u/.velto", bad);
    ASSERT_FALSE(dir);
    EXPECT_EQ(dir.error().code, HostErrorCode::invalid_request);
    EXPECT_EQ(dir.error().message, std::string{"Not a version of the shell integration: "} + bad);
  }
}

TEST(IntegrationDir, RelativePaths) {
  for (const char* ok : {"bash/bootstrap.bash", "zsh/.zshrc", "VERSION.txt", "a/b/c"})
    EXPECT_TRUE(is_plain_relative_path(ok)) << ok;
  for (const char* bad : {"", "/etc/passwd", "../x", "a/../../x", "a\\b", "./a", "a//b", "a/", "a/."})
    EXPECT_FALSE(is_plain_relative_path(bad)) << bad;
}

class Install : public ::testing::Test {
 protected:
  fs::path version_dir() const { return m_home / "shell-integration" / "1.0.0"; }
  const std::vector<wire::IntegrationFile> m_files = {
      {"bash/bootstrap.bash", "# bash\n"}, {"zsh/.zshrc", "# zsh\n"}, {"pwsh/bootstrap.ps1", "# pwsh\n"}};
  test::TempDir m_home;
};

TEST_F(Install, WritesTheFilesAndTheVersionThenNothingTheSecondTime) {
  testing::write_file(m_home / "shell-integration/logs/old.log", "x");
  ASSERT_TRUE(install_shell_integration(m_home.path(), "1.0.0", m_files));
  for (const auto& file : m_files) EXPECT_EQ(read_file(version_dir() / file.relative_path), file.content);
  EXPECT_EQ(read_file(version_dir() / "VERSION"), "1.0.0");
  EXPECT_FALSE(fs::exists(m_home / "shell-integration" / "logs"));
  // Nothing but the files and the mark: no temporary file is left.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::recursive_directory_iterator(version_dir()))
    entries += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(entries, m_files.size() + 1);

  // Marked and complete: the second install writes nothing (a changed
  // content proves it).
  const auto old_time = fs::last_write_time(version_dir() / "zsh/.zshrc");
  auto changed = m_files;
  changed[1].content = "# changed\n";
  ASSERT_TRUE(install_shell_integration(m_home.path(), "1.0.0", changed));
  EXPECT_EQ(read_file(version_dir() / "zsh/.zshrc"), "# zsh\n");
  EXPECT_EQ(fs::last_write_time(version_dir() / "zsh/.zshrc"), old_time);

  // One file missing: everything is written again.
  fs::remove(version_dir() / "bash/bootstrap.bash");
  ASSERT_TRUE(install_shell_integration(m_home.path(), "1.0.0", changed));
  EXPECT_EQ(read_file(version_dir() / "bash/bootstrap.bash"), "# bash\n");
  EXPECT_EQ(read_file(version_dir() / "zsh/.zshrc"), "# changed\n");
}

TEST_F(Install, AnInterruptedInstallIsNotTakenForComplete) {
  ASSERT_TRUE(install_shell_integration(m_home.path(), "1.0.0", m_files));
  fs::remove(version_dir() / "pwsh/bootstrap.ps1");
  // The second file cannot be written (its directory's place is taken by a
  // file): the install stops half-way.
  fs::remove_all(version_dir() / "zsh");
  testing::write_file(m_home / "shell-integration/1.0.0/zsh", "not a directory");
  auto failed = install_shell_integration(m_home.path(), "1.0.0", m_files);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, HostErrorCode::io);
  EXPECT_EQ(failed.error().message.rfind((version_dir() / "zsh").string() + ": ", 0), 0u)
      << failed.error().message;
  EXPECT_FALSE(fs::exists(version_dir() / "VERSION"));

  // Once the obstacle is gone the next install completes the version.
  fs::remove(version_dir() / "zsh");
  ASSERT_TRUE(install_shell_integration(m_home.path(), "1.0.0", m_files));
  for (const auto& file : m_files) EXPECT_EQ(read_file(version_dir() / file.relative_path), file.content);
  EXPECT_EQ(read_file(version_dir() / "VERSION"), "1.0.0");
}

TEST_F(Install, RefusesPathsOutsideTheVersionBeforeWritingAnything) {
  for (const char* bad : {"../escape.sh", "/tmp/abs.sh", "bash\\x.sh"}) {
    SCOPED_TRACE(bad);
    auto files = m_files;
    files.push_back({bad, "x"});
    auto refused = install_shell_integration(m_home.path(), "1.0.0", files);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, HostErrorCode::invalid_request);
    EXPECT_EQ(refused.error().message, std::string{"Not a path below the shell integration: "} + bad);
    EXPECT_FALSE(fs::exists(m_home / "shell-integration"));
  }
  auto refused = install_shell_integration(m_home.path(), "..", m_files);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Not a version of the shell integration: ..");
}

}  // namespace
}  // namespace velto::host
