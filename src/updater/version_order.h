// The order of release versions: semantic versions (MAJOR.MINOR.PATCH, an optional "-" prerelease of
// dot-separated identifiers and an optional "+" build part that does not count), with an optional leading
// "v". Pure functions.
#pragma once

#include <optional>
#include <string_view>

namespace velto::updater {

// Below 0 when `a` comes before `b`, 0 when they are the same release, above 0 after; none when either is no
// version.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

}  // namespace velto::updater
