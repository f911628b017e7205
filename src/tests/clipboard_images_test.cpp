/*
 * Follows a pasted picture from base64 text to a new file, and checks the trimming of Unicode
 * white space. The extension rule and the decoder are tested alone first, then
 * save_clipboard_image, which uses both and puts its own words before the decoder's fault. The
 * saving tests work in a temporary directory of their own, so counting its entries reveals a file
 * too many or one left behind by a failure.
 */
#include "src/desktop/clipboard_images.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <regex>

#include "src/desktop/unicode_trim.h"
#include "tests/support/temp_dir.h"

namespace velto::desktop {
namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream file{path, std::ios::binary};
  return {std::istreambuf_iterator<char>{file}, {}};
}

// Counts the direct entries, without descending into subdirectories. The empty braces make the end
// iterator.
std::size_t entries_of(const std::filesystem::path& dir) {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator{dir}, {}));
}

TEST(ClipboardImages, ExtensionRule) {
  // Just the exact lower-case "jpeg" and "jpg" give jpg. Anything else falls back to png, so a
  // wish like "../x" cannot reach the file name.
  const std::pair<const char*, const char*> cases[] = {
      {"jpeg", "jpg"}, {"jpg", "jpg"}, {"png", "png"},  {"gif", "png"},
      {"JPG", "png"},  {"", "png"},    {"../x", "png"},
  };
  for (const auto& [wished, chosen] : cases) EXPECT_EQ(paste_file_extension(wished), chosen) << wished;
}

TEST(ClipboardImages, DecodesStandardBase64AndNamesTheFault) {
  EXPECT_EQ(decode_base64("aGVsbG8=").value(), (std::vector<unsigned char>{'h', 'e', 'l', 'l', 'o'}));
  EXPECT_TRUE(decode_base64("").value().empty());
  // Offsets count from 0: in "aGVs*G8=" the star follows four symbols. Seven or six symbols are no
  // multiple of four, so missing padding is a length fault, while "=" before the end is a padding
  // fault.
  const std::pair<const char*, const char*> faults[] = {
      {"aGVs*G8=", "Invalid symbol '*', offset 4."},
      {"aGVsbG8", "Invalid input length."},
      {"aGVsbG8_", "Invalid symbol '_', offset 7."},  // the URL-safe alphabet is not this one
      {"aG=sbG8=", "Invalid padding."},
      {"aGVsbA", "Invalid input length."},
  };
  for (const auto& [text, fault] : faults) {
    auto decoded = decode_base64(text);
    ASSERT_FALSE(decoded) << text;
    EXPECT_EQ(decoded.error(), fault) << text;
  }
}

TEST(ClipboardImages, WritesTheBytesToANewFileNamedByPrefixUuidAndExtension) {
  test::TempDir dir;
  // The text decodes to the eight bytes of the PNG signature. The extension follows the wish and
  // not the content, so "jpeg" still gives .jpg.
  auto path = save_clipboard_image("iVBORw0KGgo=", "jpeg", dir.path());
  ASSERT_TRUE(path) << path.error();
  // The fixed 4 and the [89ab] are the version and variant digits of a random UUID.
  const std::regex name{
      "velto_paste_[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\.jpg"};
  EXPECT_EQ(path->parent_path(), dir.path());
  EXPECT_TRUE(std::regex_match(path->filename().string(), name)) << *path;
  EXPECT_EQ(read_file(*path), std::string("\x89PNG\r\n\x1a\n", 8));

  // The same image twice: two files. An empty image: an empty file.
  auto again = save_clipboard_image("iVBORw0KGgo=", "gif", dir.path());
  ASSERT_TRUE(again);
  EXPECT_NE(*again, *path);
  EXPECT_EQ(again->extension(), ".png");
  auto empty = save_clipboard_image("", "png", dir.path());
  ASSERT_TRUE(empty);
  EXPECT_EQ(std::filesystem::file_size(*empty), 0u);
  EXPECT_EQ(entries_of(dir.path()), 3u);
}

TEST(ClipboardImages, RejectsWithTheSentencesAndLeavesNoFile) {
  test::TempDir dir;
  // The blank makes 13 symbols, also a wrong length, yet the symbol is the fault reported.
  // Decoding comes before any file is made, so the directory stays empty.
  auto bad = save_clipboard_image("iVBOR w0KGgo=", "png", dir.path());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Failed to decode image data: Invalid symbol ' ', offset 5.");
  EXPECT_EQ(entries_of(dir.path()), 0u);

  // The target directory is not created when it is missing; the system's error text ends the
  // message.
  auto missing = save_clipboard_image("aGVsbG8=", "png", dir / "gone");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Failed to write image to temp file: No such file or directory");
}

TEST(UnicodeTrim, RemovesUnicodeWhiteSpaceAtBothEnds) {
  // Blanks inside the text stay. A byte that is not valid UTF-8, like \xFF, is kept as it is,
  // while the space after it still goes.
  const std::pair<std::string, std::string> cases[] = {
      {"  Build done \t\n", "Build done"},
      {"\xC2\xA0\xE2\x80\x83Title\xE3\x80\x80", "Title"},  // no-break, em and ideographic spaces
      {"\xE2\x80\x8BTitle", "\xE2\x80\x8BTitle"},          // a zero-width space is no white space
      {" \xC2\xA0 ", ""},
      {"a \xC2\xA0 b", "a \xC2\xA0 b"},
      {"\xFF ", "\xFF"},
  };
  for (const auto& [text, trimmed] : cases) EXPECT_EQ(trim_unicode(text), trimmed) << text;
}

}  // namespace
}  // namespace velto::desktop
