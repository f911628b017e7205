#include "host/shells.h"

#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

#include "host/base/atomic_file.h"
#include "host/base/private_files.h"
#include "host/base/text.h"

namespace velto::host {

namespace fs = std::filesystem;
using wire::HostError;
using wire::HostErrorCode;

namespace {

std::optional<std::string> read_text_file(const fs::path& path) {
  std::ifstream in{path, std::ios::binary};
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

std::string file_name_of(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  return std::string{slash == std::string_view::npos ? path : path.substr(slash + 1)};
}

bool is_regular(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);  // follows links
}

HostError io_failure(const fs::path& path, const std::error_code& error) {
  return HostError{HostErrorCode::io, path.string() + ": " + error.message()};
}

HostError io_failure(const fs::path& path, const base::IoError& error) {
  // The path is named here, so only the system's own text follows it.
  const std::string text =
      error.kind == base::IoErrorKind::os ? base::IoError{error.kind, error.code, {}}.text() : error.message;
  return HostError{HostErrorCode::io, path.string() + ": " + text};
}

bool is_complete(const fs::path& dir, std::string_view version, const std::vector<fs::path>& targets) {
  const auto mark = read_text_file(dir / "VERSION");
  if (!mark || base::trim(*mark) != version) return false;
  for (const auto& target : targets)
    if (!is_regular(target)) return false;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Shells of this machine

std::vector<wire::ShellInfo> parse_shells_file(std::string_view text) {
  std::vector<wire::ShellInfo> out;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = base::trim(line);
    if (line.empty() || line.front() == '#' || line.front() != '/') continue;
    const std::string name = file_name_of(line);
    const std::string lowered = base::ascii_lower(name);
    wire::ShellType type;
    if (lowered.find("bash") != std::string::npos)
      type = wire::ShellType::bash;
    else if (lowered.find("zsh") != std::string::npos)
      type = wire::ShellType::zsh;
    else
      continue;
    out.push_back(wire::ShellInfo{name, std::string{line}, type});
  }
  return out;
}

std::vector<wire::ShellInfo> list_shells(const fs::path& shells_file) {
  const auto text = read_text_file(shells_file);
  if (!text) return {};
  std::vector<wire::ShellInfo> out;
  std::set<std::string> seen;
  for (auto& shell : parse_shells_file(*text)) {
    if (!is_regular(shell.path)) continue;
    std::error_code error;
    const fs::path canonical = fs::canonical(shell.path, error);
    std::string key = shell.path;
    if (!error && base::is_valid_utf8(canonical.native())) key = canonical.native();
    if (!seen.insert(key).second) continue;
    out.push_back(std::move(shell));
  }
  return out;
}

// ---------------------------------------------------------------------------
// Integration files

base::Result<fs::path, HostError> integration_dir_for_version(const fs::path& home,
                                                              std::string_view version) {
  bool usable = !version.empty() && version != "." && version != "..";
  for (char c : version) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                    c == '-' || c == '.' || c == '_';
    usable = usable && ok;
  }
  if (!usable)
    return HostError{HostErrorCode::invalid_request,
                     "Not a version of the shell integration: " + std::string{version}};
  return home / "shell-integration" / std::string{version};
}

bool is_plain_relative_path(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  if (path.find('\\') != std::string_view::npos || path.find('\0') != std::string_view::npos) return false;
  while (true) {
    const size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    path.remove_prefix(slash + 1);
  }
}

base::Result<void, HostError> install_shell_integration(const fs::path& home, std::string_view version,
                                                        const std::vector<wire::IntegrationFile>& files) {
  const fs::path dir = VELTO_TRY(integration_dir_for_version(home, version));
  std::vector<fs::path> targets;
  targets.reserve(files.size());
  for (const auto& file : files) {
    if (!is_plain_relative_path(file.relative_path))
      return HostError{HostErrorCode::invalid_request,
                       "Not a path below the shell integration: " + file.relative_path};
    targets.push_back(dir / file.relative_path);
  }

  if (!is_complete(dir, version, targets)) {
    // Taken away first: until the last file is in place, no later install may
    // take this version for complete.
    std::error_code error;
    fs::remove(dir / "VERSION", error);
    if (error) return io_failure(dir / "VERSION", error);
    for (size_t i = 0; i < files.size(); ++i) {
      // Folders of the home are its user's alone, as the home is.
      const fs::path parent = targets[i].parent_path();
      if (auto made = base::make_private_directories(parent); !made) return io_failure(parent, made.error());
      if (auto put = base::write_file_atomically(targets[i], files[i].content); !put)
        return io_failure(targets[i], put.error());
    }
    if (auto made = base::make_private_directories(dir); !made) return io_failure(dir, made.error());
    if (auto put = base::write_file_atomically(dir / "VERSION", version); !put)
      return io_failure(dir / "VERSION", put.error());
  }

  std::error_code ignored;
  fs::remove_all(home / "shell-integration" / "logs", ignored);
  return base::Result<void, HostError>::success();
}

}  // namespace velto::host
