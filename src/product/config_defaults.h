// The text of every default setting, in the settings file's own syntax. It is
// generated at build time from the settings declared in ui/schema, the same
// declaration the web interface reads, so the two cannot disagree.
#pragma once

#include <string_view>

namespace velto::product {

std::string_view default_config_text();

}  // namespace velto::product
