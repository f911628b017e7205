/*
 * Finds the settings file and reads `key=value` text into a map. Both environment variables are
 * read afresh on each call.
 */
#include "src/app/config_path.h"

#include <cstdlib>

#include "host/local_host.h"
#include "src/app/text.h"

namespace velto::app {

// A variable that is unset or blank after trimming falls through to the home directory, whose
// lookup is the only step that can fail.
host::base::Result<std::string, ErrorText> config_file_path(bool dev) {
  if (const char* set = std::getenv(config_path_var)) {
    if (auto path = trim(set); !path.empty()) return std::string{path};
  }
  auto home = host::velto_home_dir(dev);
  if (!home) return ErrorText{home.error()};
  return (home.value() / config_file_name).string();
}

std::optional<std::string> config_set_overrides() {
  const char* value = std::getenv(config_set_overrides_var);
  // Unset gives none, while a variable set to nothing gives an empty string.
  if (value == nullptr) return std::nullopt;
  return std::string{value};
}

std::map<std::string, std::string> parse_config_lines(std::string_view text) {
  std::map<std::string, std::string> settings;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim(line);
    if (line.empty() || line.front() == '#') continue;
    // Splits at the first equals sign, so `a = b=c` stores `b=c` under `a`.
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const auto key = trim(line.substr(0, equals));
    if (key.empty()) continue;
    // A later duplicate replaces the earlier value, and `key=` stores an empty one.
    settings.insert_or_assign(std::string{key}, std::string{trim(line.substr(equals + 1))});
  }
  return settings;
}

}  // namespace velto::app
