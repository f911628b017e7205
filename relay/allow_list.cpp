/*
 * Reads a file into a set of endpoint ids, or returns a text saying why it could not. The size is
 * checked before memory is reserved, the bytes are read, and the parser then goes line by line,
 * stopping at the first bad one. An empty file gives an empty list.
 */
#include "relay/allow_list.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "src/p2p/endpoint_id.h"

namespace velto::relay_server {

namespace {

// Far more than any private relay's list; a file beyond it is not a list of ids.
constexpr size_t k_max_file_size = 4 * 1024 * 1024;

// Stripping \r as well lets files with Windows line ends parse.
std::string_view trimmed(std::string_view line) {
  const auto first = line.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = line.find_last_not_of(" \t\r");
  return line.substr(first, last - first + 1);
}

}  // namespace

host::base::Result<AllowList, std::string> parse_allow_list(std::string_view text) {
  AllowList out;
  size_t number = 0;
  while (!text.empty()) {
    // Skipped lines count too, so the number matches the one an editor shows.
    ++number;
    const auto end = text.find('\n');
    const std::string_view line = trimmed(text.substr(0, end));
    // The last line may lack a newline; npos + 1 would wrap to 0 and repeat it forever.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    auto id = p2p::parse_endpoint_id(line);
    if (!id) return fmt::format("line {} is not an endpoint id", number);
    // A repeated id is no error, since the set keeps one.
    out.insert(id->bytes);
  }
  return out;
}

host::base::Result<AllowList, std::string> read_allow_list(const std::string& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (error) return fmt::format("{} could not be read: {}", path, error.message());
  if (size > k_max_file_size) return fmt::format("{} is larger than a list of ids can be", path);
  std::ifstream file{path, std::ios::binary};
  if (!file) return fmt::format("{} could not be opened: {}", path, std::strerror(errno));
  std::string text(static_cast<size_t>(size), '\0');
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (file.bad()) return fmt::format("{} could not be read", path);
  // Cuts the zero bytes left over if the file shrank after it was measured.
  text.resize(static_cast<size_t>(file.gcount()));
  auto list = parse_allow_list(text);
  if (!list) return fmt::format("{}: {}", path, list.error());
  return list;
}

}  // namespace velto::relay_server
