/*
 * Makes a uniquely named directory under the system's temporary path, fills it on request and
 * deletes the whole tree at the end.
 */
#include "tests/support/scratch_dir.h"

#include <stdlib.h>

#include <fstream>
#include <stdexcept>
#include <string>

namespace velto::test {

ScratchDir::ScratchDir() {
  // mkdtemp needs the six X's at the end and overwrites them in place, so afterwards pattern holds
  // the real name.
  std::string pattern = (std::filesystem::temp_directory_path() / "velto-test-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error{"mkdtemp failed"};
  m_path = pattern;
}

ScratchDir::~ScratchDir() {
  // With an error code remove_all reports failure without throwing a filesystem error from the
  // destructor.
  std::error_code ignored;
  std::filesystem::remove_all(m_path, ignored);
}

std::filesystem::path ScratchDir::write(std::string_view relative, std::string_view content) const {
  const std::filesystem::path target = m_path / relative;
  std::filesystem::create_directories(target.parent_path());
  std::ofstream out{target, std::ios::binary | std::ios::trunc};
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  return target;
}

}  // namespace velto::test
