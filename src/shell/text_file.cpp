/*
 * Reads a text file whole and replaces it on condition that its text is still the one the caller
 * names. The replacement reads, converts with page_text, compares and writes while holding one
 * lock, and a read or write error ends it early.
 */
#include "src/shell/text_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <nlohmann/json.hpp>

#include "host/base/unique_fd.h"
#include "src/shell/json_text.h"
#include "src/shell/window_state.h"

namespace velto::shell {
namespace {

using host::base::IoError;
using host::base::IoResult;

// One lock for all paths, so replacements of different files wait for each other too.
std::mutex& replacement_lock() {
  static std::mutex s_lock;
  return s_lock;
}

}  // namespace

IoResult<std::optional<std::string>> read_text_if_present(const std::string& path) {
  auto fd = host::base::UniqueFd::adopt(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    // Only ENOENT means "no file". Any other failure must stay an error, or a caller that expects
    // no file would go on to replace one it could not read.
    if (errno == ENOENT) return std::optional<std::string>{};
    return IoError::from_errno(errno, "cannot read " + path);
  }
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    // A signal interrupted the read before any data came; nothing is lost by trying again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return IoError::from_errno(errno, "cannot read " + path);
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return std::optional<std::string>{std::move(text)};
}

std::string page_text(std::string bytes) {
  // Pure ASCII is valid UTF-8 and passes unchanged, as does empty text, without the round trip
  // through JSON.
  const bool ascii = std::all_of(bytes.begin(), bytes.end(), [](char c) { return (c & 0x80) == 0; });
  if (ascii) return bytes;
  // The bridge's own encoder decides what the page sees, so the same encoder decides it here.
  return nlohmann::json::parse(json_text(nlohmann::json(std::move(bytes)))).get<std::string>();
}

IoResult<TextReplacement> replace_text_file(const std::string& path, std::string_view contents,
                                            const std::optional<std::string>& expected) {
  std::scoped_lock lock{replacement_lock()};
  std::optional<std::string> current = VELTO_TRY(read_text_if_present(path));
  if (current) current = page_text(std::move(*current));
  // None equals only none, so an empty file does not pass for a missing one.
  if (current != expected) return TextReplacement{false, std::move(current)};
  VELTO_TRY_VOID(write_file_atomically(path, std::string{contents}));
  return TextReplacement{true, std::nullopt};
}

}  // namespace velto::shell
