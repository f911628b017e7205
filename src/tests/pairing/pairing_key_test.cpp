/*
 * Checks the file that holds this machine's secret key: it is created on first use, reused
 * afterwards, and read with some leniency about blanks and case. A file that cannot be read as a
 * key gives an error and stays as it was, because a new key in its place would change the
 * machine's public key.
 */
#include "src/pairing/pairing_key.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "tests/support/temp_dir.h"

namespace velto::pairing {
namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in{path, std::ios::binary};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(PairingKey, CreatedOnceWithMode0600AndReusedAfter) {
  test::TempDir dir;
  auto first = load_or_create_secret_key(dir.path());
  ASSERT_TRUE(first);
  const std::string text = read_file(dir / "pairing-key");
  // 32 key bytes make 64 lowercase digits, with no newline after them.
  EXPECT_EQ(text.size(), 64u);
  EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "pairing-key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The second call finds the file of the first, so it must return that key and not draw another.
  auto second = load_or_create_secret_key(dir.path());
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(p2p::public_key_of(*second), p2p::public_key_of(*first));
}

TEST(PairingKey, ReadingTable) {
  const std::string hex(64, 'a');
  struct Case {
    std::string name;
    std::string text;
    std::string error;  // empty: the key is read
  };
  // Surrounding blanks are dropped before the digits are counted. 62 and 66 digits stand for 31
  // and 33 bytes, one off on either side. Positions count from zero: after 63 good digits the "x"
  // is at 63.
  const Case cases[] = {
      {"trailing newline", hex + "\n", ""},
      {"surrounding blanks, uppercase", "  " + std::string(64, 'A') + " \n", ""},
      {"62 digits", hex.substr(0, 62), "the pairing key has the wrong length"},
      {"66 digits", hex + "aa", "the pairing key has the wrong length"},
      {"not hexadecimal", hex.substr(0, 63) + "x", "Invalid character 'x' at position 63"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new directory for each case, so no key from an earlier one is found.
    test::TempDir dir;
    std::ofstream{dir / "pairing-key", std::ios::binary} << c.text;
    auto key = load_or_create_secret_key(dir.path());
    if (c.error.empty()) {
      ASSERT_TRUE(key);
      SecretKey expected{};
      // Each pair of digits "aa" is one byte 0xaa; the uppercase case must give the same key.
      expected.bytes.fill(0xaa);
      EXPECT_EQ(*key, expected);
    } else {
      ASSERT_FALSE(key);
      EXPECT_EQ(key.error().kind, PairingErrorKind::storage);
      // The pairing error wraps the file error: the outer kind says that storage failed, the inner
      // one that the content was invalid.
      EXPECT_EQ(key.error().failure.kind, host::base::IoErrorKind::invalid_data);
      EXPECT_EQ(key.error().failure.text(), c.error);
      // A broken key file is left as it is.
      EXPECT_EQ(read_file(dir / "pairing-key"), c.text);
    }
  }
}

}  // namespace
}  // namespace velto::pairing
