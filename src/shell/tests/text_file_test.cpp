// Tests of the compare-and-replace of text files that the settings writes of every window go through.
#include "src/shell/text_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"

namespace velto::shell {
namespace {

namespace fs = std::filesystem;

// The temporary stream is closed at the end of the statement, so the text is in the file when the
// function returns. Binary mode keeps line ends as given.
void write(const fs::path& path, const std::string& text) {
  std::ofstream{path, std::ios::binary} << text;
}

// Keeps a missing file (none) apart from an empty one (""), a difference the cases below depend
// on.
std::optional<std::string> contents(const fs::path& path) {
  if (!fs::exists(path)) return std::nullopt;
  std::ifstream file{path, std::ios::binary};
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Every entry of the directory: a replacement leaves only the file itself.
std::vector<std::string> entries(const fs::path& directory) {
  // Directory order is unspecified, so comparing this list with a fixed one works only because at
  // most one name is expected.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator{directory})
    names.push_back(entry.path().filename().string());
  return names;
}

// One run: the file as it is on disk, the text the caller claims to have read, and the answer that
// must follow.
struct Case {
  const char* name;
  std::optional<std::string> before;  // none: no file
  // None: the caller saw no file.
  std::optional<std::string> expected;
  bool replaced;
  // Set only on a refusal, and none even then if the file is gone.
  std::optional<std::string> current;
};

TEST(ReplaceTextFile, ReplacesOnlyWhatTheCallerRead) {
  const Case cases[] = {
      {"a first file where none is", std::nullopt, std::nullopt, true, std::nullopt},
      {"the text that was read", "font.size = 12\n", "font.size = 12\n", true, std::nullopt},
      {"another window wrote meanwhile", "font.size = 13\n", "font.size = 12\n", false, "font.size = 13\n"},
      {"a file that came meanwhile", "font.size = 13\n", std::nullopt, false, "font.size = 13\n"},
      {"a file removed meanwhile", std::nullopt, "font.size = 12\n", false, std::nullopt},
      {"an empty file is a file", "", std::nullopt, false, ""},
      {"line ends count", "a = 1\r\n", "a = 1\n", false, "a = 1\r\n"},
      // The page received the broken byte as U+FFFD and can only name it so.
      {"invalid UTF-8 as the page read it", "a = \xff\n", "a = \xef\xbf\xbd\n", true, std::nullopt},
  };
  // Each case gets a directory of its own, so no file is left over from the case before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const fs::path path = dir / "velto.config";
    if (c.before) write(path, *c.before);
    auto outcome = replace_text_file(path.string(), "font.size = 20\n", c.expected);
    ASSERT_TRUE(outcome) << outcome.error().text();
    EXPECT_EQ(outcome->replaced, c.replaced);
    EXPECT_EQ(outcome->current, c.current);
    // A refusal must leave the original bytes alone, so the raw file is compared here and not the
    // text as the page reads it.
    EXPECT_EQ(contents(path), c.replaced ? std::optional<std::string>{"font.size = 20\n"} : c.before);
    const auto names = entries(dir.path());
    // With no file before and no replacement the directory must stay empty: refusing must not
    // create the file.
    EXPECT_EQ(names,
              c.before || c.replaced ? std::vector<std::string>{"velto.config"} : std::vector<std::string>{});
  }
}

TEST(ReplaceTextFile, KeepsTheFilesPermissions) {
  test::TempDir dir;
  const fs::path path = dir / "velto.config";
  write(path, "a = 1\n");
  // chmod is not subject to the umask, so the mode is exactly 0640 whatever the environment. A
  // replacement is a new file renamed over the old one, so it has this mode only if the mode is
  // carried over.
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  auto outcome = replace_text_file(path.string(), "a = 2\n", "a = 1\n");
  ASSERT_TRUE(outcome && outcome->replaced);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The mask drops the file-type bits that st_mode also holds.
  EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST(ReplaceTextFile, ReportsAFileThatCannotBeRead) {
  test::TempDir dir;
  // A directory of that name exists but cannot be read as text. If that counted as "no file", the
  // expected none below would match and the write would go ahead.
  fs::create_directory(dir / "velto.config");
  auto outcome = replace_text_file((dir / "velto.config").string(), "a = 1\n", std::nullopt);
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(fs::is_directory(dir / "velto.config"));
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"velto.config"});
}

// Two windows that add their lines at the same time, each the way the page writes: read, edit, replace while
// unchanged, and on a refusal edit the text the refusal names. Every line of both must be in the file.
TEST(ReplaceTextFile, TwoRacingWritersKeepEachOthersEdits) {
  test::TempDir dir;
  const std::string path = (dir / "velto.config").string();
  constexpr int k_edits = 40;
  // A failed ASSERT returns from this lambda only: that thread stops, while the test still reaches
  // both joins and the final checks.
  auto writer = [&](char who) {
    for (int i = 0; i < k_edits; ++i) {
      auto read = read_text_if_present(path);
      ASSERT_TRUE(read);
      std::optional<std::string> current = *read;
      // Another try is needed only when the other thread wrote in between. The limit turns an
      // endless run of refusals into a failure instead of a hang.
      for (int attempt = 0;; ++attempt) {
        ASSERT_LT(attempt, 10'000) << "the writer never got its edit in";
        const std::string edited = current.value_or("") + who + std::to_string(i) + "\n";
        auto outcome = replace_text_file(path, edited, current);
        ASSERT_TRUE(outcome) << outcome.error().text();
        if (outcome->replaced) break;
        // The next try builds on the text that won. If "b0" went in first, a's write of "a0" is
        // refused with "b0\n" as the current text, and the retry writes "b0\na0\n".
        current = outcome->current;
      }
    }
  };
  std::thread first{writer, 'a'};
  std::thread second{writer, 'b'};
  first.join();
  second.join();
  const std::string text = contents(path).value_or("");
  for (char who : {'a', 'b'}) {
    for (int i = 0; i < k_edits; ++i) {
      // The newline in the search keeps "a1" from being found in "a11".
      EXPECT_NE(text.find(std::string{who} + std::to_string(i) + "\n"), std::string::npos) << who << i;
    }
  }
  // Together with the searches above, exactly 80 lines means that no edit was lost and none went
  // in twice.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2 * k_edits);
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"velto.config"});
}

}  // namespace
}  // namespace velto::shell
