// The --set entries of the command line: checked into key and value pairs, and
// joined into the text of VELTO_CONFIG_SET_OVERRIDES. Pure functions.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "host/base/result.h"
#include "src/app/text.h"

namespace velto::app {

using SetOverride = std::pair<std::string, std::string>;  // key, value

// Splits each entry at its first "=" and trims key and value; a value that a
// boolean, number or choice setting cannot take is refused. The first invalid
// entry ends the check with its message.
host::base::Result<std::vector<SetOverride>, ErrorText> check_set_override(
    const std::vector<std::string>& entries);

// One "key=value" line per entry, separated by "\n", none after the last.
host::base::Result<std::string, ErrorText> join_set_overrides(const std::vector<std::string>& entries);

}  // namespace velto::app
