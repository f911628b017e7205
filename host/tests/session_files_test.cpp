// Files of a terminal's machine: reading within the byte limit and at a
// character boundary, listing with links, case-blind queries and the cap,
// and the errors of paths that are missing or of the wrong kind.
#include "host/session_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace velto::host {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using wire::HostErrorCode;
using wire::ListDirKind;

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out{path, std::ios::binary};
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// ---------------------------------------------------------------------------
// Reading

struct ReadCase {
  std::string name;
  std::string bytes;
  std::optional<uint64_t> max_bytes;
  std::string content;
  bool truncated;
};

TEST(ReadTextFile, KeepsToTheLimitAndToWholeCharacters) {
  const std::string big(3 * 1024 * 1024, 'z');
  const ReadCase cases[] = {
      {"ten of twenty bytes", "0123456789abcdefghij", 10, "0123456789", true},
      {"a file exactly at the limit", "0123456789", 10, "0123456789", false},
      {"no limit reads a small file whole", "hello\n", std::nullopt, "hello\n", false},
      {"an empty file", "", 10, "", false},
      {"a limit of 0", "x", 0, "", true},
      {"a cut inside a character leaves it out", "abcd\xC3\xA9", 5, "abcd", true},
      {"a cut inside a four-byte character", "ab\xF0\x9F\x98\x80", 4, "ab", true},
      {"a cut after a whole character keeps it", "abcd\xC3\xA9z", 6, "abcd\xC3\xA9", true},
      {"invalid bytes in the middle are replaced",
       "a\xFF"
       "b",
       10,
       "a\xEF\xBF\xBD"
       "b",
       false},
      {"no limit reads at most 2 MiB", big, std::nullopt, big.substr(0, k_read_limit), true},
      {"a limit above 2 MiB reads at most 2 MiB", big, 5000000, big.substr(0, k_read_limit), true},
  };
  TempDir dir;
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir / "file", c.bytes);
    auto read = read_text_file((dir / "file").string(), c.max_bytes);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->truncated, c.truncated);
    EXPECT_EQ(read->content.size(), c.content.size());
    EXPECT_TRUE(read->content == c.content);
  }
}

TEST(ReadTextFile, ErrorsNameThePathAndTheSystemsReason) {
  TempDir dir;
  const std::string missing = (dir / "missing.txt").string();
  auto none = read_text_file(missing, std::nullopt);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code, HostErrorCode::io);
  EXPECT_EQ(none.error().message, missing + ": No such file or directory");

  auto directory = read_text_file(dir.path().string(), std::nullopt);
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().message, dir.path().string() + ": Is a directory");
}

TEST(ReadTextFile, APipeWithoutWriterReadsAsEmptyInsteadOfWaiting) {
  TempDir dir;
  const std::string fifo = (dir / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto started = std::chrono::steady_clock::now();
  auto read = read_text_file(fifo, std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds{2});
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->content, "");
  EXPECT_FALSE(read->truncated);
}

// ---------------------------------------------------------------------------
// Listing

class ListDir : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(m_dir / "src");
    write_file(m_dir / "Readme.md", "r");
    write_file(m_dir / "notes.txt", "n");
    write_file(m_dir / "\xC3\xA9t\xC3\xA9.txt", "e");  // "été.txt"
    fs::create_directory_symlink(m_dir / "src", m_dir / "link-to-src");
    fs::create_symlink(m_dir / "notes.txt", m_dir / "link-to-notes");
    fs::create_symlink(m_dir / "gone", m_dir / "dangling");
  }

  std::vector<wire::DirEntry> list(std::string_view query = "",
                                   std::optional<ListDirKind> kind = std::nullopt) {
    auto listed = list_dir(m_dir.path().string(), query, kind);
    EXPECT_TRUE(listed) << (listed ? "" : listed.error().message);
    if (!listed) return {};
    auto entries = std::move(listed).value();
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.entry_name < b.entry_name; });
    return entries;
  }
  static std::vector<std::string> names(const std::vector<wire::DirEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& entry : entries) out.push_back(entry.entry_name);
    return out;
  }

  TempDir m_dir;
};

TEST_F(ListDir, TellsDirectoriesFilesAndWhereLinksLead) {
  const std::vector<wire::DirEntry> expected{
      {"Readme.md", false, true},
      {"dangling", false, false},
      {"link-to-notes", false, true},
      {"link-to-src", true, false},
      {"notes.txt", false, true},
      {"src", true, false},
      {"\xC3\xA9t\xC3\xA9.txt", false, true},
  };
  EXPECT_EQ(list(), expected);
}

TEST_F(ListDir, QueriesMatchInAnyCaseAndKindsFilter) {
  EXPECT_EQ(names(list("README")), std::vector<std::string>{"Readme.md"});
  EXPECT_EQ(names(list("\xC3\x89T\xC3\x89")), std::vector<std::string>{"\xC3\xA9t\xC3\xA9.txt"});  // "ÉTÉ"
  EXPECT_EQ(names(list("link")), (std::vector<std::string>{"link-to-notes", "link-to-src"}));
  EXPECT_EQ(names(list("", ListDirKind::directory)), (std::vector<std::string>{"link-to-src", "src"}));
  EXPECT_EQ(names(list("link", ListDirKind::file)), std::vector<std::string>{"link-to-notes"});
  EXPECT_TRUE(list("nothing like it").empty());
}

TEST_F(ListDir, StopsAtTheCap) {
  const fs::path many = m_dir / "many";
  fs::create_directory(many);
  for (size_t i = 0; i < k_list_cap + 3; ++i) write_file(many / ("f" + std::to_string(i)), "");
  auto listed = list_dir(many.string(), "", std::nullopt);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), k_list_cap);
}

TEST_F(ListDir, AMissingDirectoryListsNothingAndAFileIsAnError) {
  auto missing = list_dir((m_dir / "nowhere").string(), "", std::nullopt);
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->empty());
  auto below_file = list_dir((m_dir / "notes.txt" / "below").string(), "", std::nullopt);
  ASSERT_TRUE(below_file);
  EXPECT_TRUE(below_file->empty());

  const std::string file = (m_dir / "notes.txt").string();
  auto not_dir = list_dir(file, "", std::nullopt);
  ASSERT_FALSE(not_dir);
  EXPECT_EQ(not_dir.error().code, HostErrorCode::io);
  EXPECT_EQ(not_dir.error().message, file + ": Not a directory");
}

TEST(WatchPath, AMissingPathIsAnIoError) {
  TempDir dir;
  const std::string missing = (dir / "missing").string();
  auto watch = watch_path(missing, [] {});
  ASSERT_FALSE(watch);
  EXPECT_EQ(watch.error().code, HostErrorCode::io);
  EXPECT_EQ(watch.error().message, missing + ": No such file or directory");
}

}  // namespace
}  // namespace velto::host
