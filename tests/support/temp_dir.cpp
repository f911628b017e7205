/*
 * Creates a uniquely named directory under TMPDIR, or /tmp when that is unset or empty, and on
 * destruction restores permissions throughout the tree before deleting it.
 */
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <string>
#include <system_error>

namespace velto::test {
namespace {

// A test may leave directories without write or search permission; give them
// back so that their entries can go.
void make_removable(const std::filesystem::path& dir) {
  std::error_code ec;
  // Must come before the iterator, which cannot open a directory without read permission.
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                               ec);
  for (std::filesystem::directory_iterator it{dir, ec}, end; !ec && it != end; it.increment(ec)) {
    // is_directory follows links, so the symlink test keeps the walk from changing permissions
    // outside the tree.
    if (it->is_directory(ec) && !it->is_symlink(ec)) make_removable(it->path());
  }
}

}  // namespace

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string{base != nullptr && base[0] != '\0' ? base : "/tmp"} + "/velto-test-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "cannot make a temporary directory from " << pattern;
    return;
  }
  m_path = std::filesystem::path{pattern};
}

TempDir::~TempDir() {
  // Empty when the constructor could not make the directory.
  if (m_path.empty()) return;
  make_removable(m_path);
  std::error_code ec;
  std::filesystem::remove_all(m_path, ec);
}

}  // namespace velto::test
