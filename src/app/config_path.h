// The core's share of the settings file "velto.config": where it is, and the
// small reader of its "key = value" lines that `config get` uses. The web
// interface owns the file's schema and every write to it. Pure functions of
// the environment; any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "host/base/result.h"
#include "src/app/text.h"

namespace velto::app {

inline constexpr const char* config_path_var = "VELTO_CONFIG_PATH";
inline constexpr const char* config_set_overrides_var = "VELTO_CONFIG_SET_OVERRIDES";
inline constexpr std::string_view config_file_name = "velto.config";

// VELTO_CONFIG_PATH, trimmed, when it holds more than blanks; else
// "velto.config" in the Velto home (".velto-dev" with `dev`). The file need
// not exist.
host::base::Result<std::string, ErrorText> config_file_path(bool dev);

// The --set overrides this process was given (VELTO_CONFIG_SET_OVERRIDES), or
// none when the variable is unset.
std::optional<std::string> config_set_overrides();

// The settings of a file's text, key to value. Comments, blank lines, lines
// without "=" and lines with an empty key are skipped; a later key wins.
std::map<std::string, std::string> parse_config_lines(std::string_view text);

}  // namespace velto::app
