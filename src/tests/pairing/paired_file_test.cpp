/*
 * Checks how the list of paired machines is kept in paired.json, both through the plain load and
 * save functions and through `PairedCache`, which stands between the file and its users. A change
 * goes through a callback that edits the list; the result is written only if the list differs and
 * the file on disk can be read and has a version this code may write. Tests compare the raw bytes
 * of the file before and after, so a write that should not have happened shows up.
 */
#include "src/pairing/paired_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "tests/support/temp_dir.h"

namespace velto::pairing {
namespace {

// 32 bytes of 0xaa in unpadded base32.
constexpr std::string_view k_base32_aa = "VKVKVKVKVKVKVKVKVKVKVKVKVKVKVKVKVKVKVKVKVKVKVKVKVKVA";

// One byte repeated over the whole id: 0xaa reads as 64 times "a" in hex, which lets the tests
// spell ids by hand.
EndpointId id_of(uint8_t fill) {
  return endpoint_id_filled(fill);
}

// Gives an empty text if the file cannot be opened; binary mode keeps the bytes as they are.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in{path, std::ios::binary};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces what the file held. The temporary stream closes at the end of the statement, so the
// text is on disk for the next reader.
void write_file(const std::filesystem::path& path, std::string_view text) {
  std::ofstream{path, std::ios::binary} << text;
}

// The fixture is built anew for each test, so each starts in a directory without a paired.json.
class PairedFileTest : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return m_dir / "paired.json"; }
  test::TempDir m_dir;
};

TEST_F(PairedFileTest, MissingFileIsAnEmptyListAndIsNotCreated) {
  PairedCache cache{m_dir.path()};
  // A missing file is a valid empty list and not an error, and merely looking must leave the
  // directory untouched.
  EXPECT_EQ(cache.snapshot().value(), PairedList{});
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(PairedFileTest, WrittenLayout) {
  // Fixes the exact layout: two blanks per level, an empty array on one line and no newline at the
  // end.
  EXPECT_EQ(paired_file_text({}), "{\n  \"version\": 1,\n  \"machines\": []\n}");
  const std::string a = std::string(64, 'a'), b = std::string(64, 'b');
  EXPECT_EQ(paired_file_text({{"one \"x\"", id_of(0xaa)}, {"two", id_of(0xbb)}}),
            "{\n  \"version\": 1,\n  \"machines\": [\n"
            "    {\n      \"name\": \"one \\\"x\\\"\",\n      \"endpointId\": \"" +
                a +
                "\"\n    },\n"
                "    {\n      \"name\": \"two\",\n      \"endpointId\": \"" +
                b + "\"\n    }\n  ]\n}");
}

TEST_F(PairedFileTest, FirstChangeCreatesTheFileWithMode0600AndTheCacheFollows) {
  PairedCache cache{m_dir.path()};
  // The callback edits the list in place, and returning true lets the change go ahead.
  auto added = cache.change([](PairedList& list) {
    list.push_back({"box", id_of(1)});
    return true;
  });
  ASSERT_TRUE(added);
  // Read past the cache, straight from disk; the snapshot further down then shows that the cache
  // holds the same list.
  EXPECT_EQ(read_paired_machines(m_dir.path()).value(), (PairedList{{"box", id_of(1)}}));
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(cache.snapshot().value(), (PairedList{{"box", id_of(1)}}));
  // No temporary file stays beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator{m_dir.path()}, {}), 1);
}

TEST_F(PairedFileTest, AnUnchangedListIsNotWritten) {
  // Written on one line, unlike the indented layout the code produces. Any rewrite would change
  // the bytes even with the same machines in it, so equal bytes prove that nothing was written.
  write_file(file(),
             R"({"version":1,"machines":[{"name":"box","endpointId":")" + std::string(64, '1') + R"("}]})");
  const std::string before = read_file(file());
  PairedCache cache{m_dir.path()};
  ASSERT_TRUE(cache.change([](PairedList&) { return true; }));
  EXPECT_EQ(read_file(file()), before);
}

TEST_F(PairedFileTest, LoadingTable) {
  const std::string hex = std::string(64, 'a');
  const std::string base32{k_base32_aa};
  struct Case {
    std::string name;
    std::string text;
    std::optional<PairedList> expected;  // none: an error
  };
  // The version must be there exactly once and not be negative, but a higher one than 1 still
  // loads. One bad machine fails the whole file instead of being left out, so a damaged list does
  // not pass for a shorter one.
  const Case cases[] = {
      {"empty list", R"({"version": 1, "machines": []})", PairedList{}},
      {"unknown keys skipped",
       R"({"version":1,"x":true,"machines":[{"name":"n","endpointId":")" + hex + R"(","more":1}]})",
       PairedList{{"n", id_of(0xaa)}}},
      {"base32 id", R"({"version":1,"machines":[{"name":"n","endpointId":")" + base32 + R"("}]})",
       PairedList{{"n", id_of(0xaa)}}},
      {"later version still loads", R"({"version":2,"machines":[]})", PairedList{}},
      {"missing version", R"({"machines": []})", std::nullopt},
      {"duplicate version", R"({"version":1,"version":1,"machines":[]})", std::nullopt},
      {"negative version", R"({"version":-1,"machines":[]})", std::nullopt},
      {"bad id", R"({"version":1,"machines":[{"name":"n","endpointId":"xyz"}]})", std::nullopt},
      {"machine without name", R"({"version":1,"machines":[{"endpointId":")" + hex + R"("}]})", std::nullopt},
      {"not JSON", "not json", std::nullopt},
      {"trailing text", R"({"version":1,"machines":[]} x)", std::nullopt},
      {"an array", R"([1, []])", std::nullopt},
      {"not UTF-8", std::string{"{\"version\":1,\"machines\":[],\"x\":\"\xff\"}"}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case overwrites the file of the one before, and the plain load function reads it
    // without a cache in between.
    write_file(file(), c.text);
    auto read = read_paired_machines(m_dir.path());
    ASSERT_EQ(read.ok(), c.expected.has_value()) << (read ? "" : read.error().text());
    if (c.expected) {
      EXPECT_EQ(*read, *c.expected);
    }
  }
}

TEST_F(PairedFileTest, Base32IdIsWrittenBackAsHex) {
  const std::string base32{k_base32_aa};
  write_file(file(), R"({"version":1,"machines":[{"name":"n","endpointId":")" + base32 + R"("}]})");
  PairedCache cache{m_dir.path()};
  // A second machine is added because an unchanged list would not be written; the base32 id then
  // goes out in hex along with it.
  ASSERT_TRUE(cache.change([](PairedList& list) {
    list.push_back({"m", id_of(2)});
    return true;
  }));
  EXPECT_NE(read_file(file()).find(std::string(64, 'a')), std::string::npos);
}

TEST_F(PairedFileTest, AFileThatCannotBeReadIsNeverOverwrittenAndTheCacheRetries) {
  write_file(file(), "not json");
  PairedCache cache{m_dir.path()};
  auto changed = cache.change([](PairedList& list) {
    list.push_back({"m", id_of(2)});
    return true;
  });
  // The change fails as a whole, since saving a list with only the new machine would wipe whatever
  // the broken file still holds.
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().kind, host::base::IoErrorKind::invalid_data);
  EXPECT_EQ(read_file(file()), "not json");
  // Saving checks the file too, even with a list in hand.
  EXPECT_FALSE(save_paired_machines(m_dir.path(), {}));
  EXPECT_EQ(read_file(file()), "not json");

  // The same cache object is used on purpose: the earlier failure must not stick, so a file that
  // has been repaired is picked up at the next snapshot.
  write_file(file(), R"({"version":1,"machines":[]})");
  EXPECT_EQ(cache.snapshot().value(), PairedList{});
}

TEST_F(PairedFileTest, ALaterVeltosFileBlocksEveryChange) {
  const std::string text =
      R"({"version":2,"machines":[{"name":"n","endpointId":")" + std::string(64, 'a') + R"("}]})";
  write_file(file(), text);
  PairedCache cache{m_dir.path()};
  // Reading a file of version 2 is allowed, so its machines stay visible; only writing is barred,
  // as rewriting could lose what the later version stored.
  EXPECT_EQ(cache.snapshot().value(), (PairedList{{"n", id_of(0xaa)}}));
  auto changed = cache.change([](PairedList& list) {
    list.clear();
    return true;
  });
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().text(), "The paired machines were saved by a later Velto: update this one");
  EXPECT_EQ(read_file(file()), text);
  // The callback's `clear` must not reach the cache when the change is refused, or memory and disk
  // would disagree.
  EXPECT_EQ(cache.snapshot().value(), (PairedList{{"n", id_of(0xaa)}}));
}

TEST_F(PairedFileTest, ListsDifferByLengthNameOrId) {
  const PairedList base{{"a", id_of(1)}, {"b", id_of(2)}};
  // Equal lists first, then one difference at a time: a missing entry, another name with the same
  // id, another id with the same name.
  EXPECT_FALSE(paired_lists_differ(base, base));
  EXPECT_TRUE(paired_lists_differ(base, {{"a", id_of(1)}}));
  EXPECT_TRUE(paired_lists_differ(base, {{"a", id_of(1)}, {"c", id_of(2)}}));
  EXPECT_TRUE(paired_lists_differ(base, {{"a", id_of(1)}, {"b", id_of(3)}}));
}

}  // namespace
}  // namespace velto::pairing
