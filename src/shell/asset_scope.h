// Which local files a page may load through the asset URL scheme: a list of glob patterns over absolute
// paths, "$HOME" standing for the user's home directory. `*` matches within one path segment, `**` across
// segments.
//
// Immutable; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velto::shell {

bool glob_matches(std::string_view pattern, std::string_view path);

class AssetScope {
 public:
  AssetScope() = default;
  AssetScope(std::vector<std::string> patterns, std::string_view home);

  // `path` must be absolute and already resolved (no "." or ".." segments, no symbolic links).
  bool allows(std::string_view path) const;

 private:
  std::vector<std::string> m_patterns;
};

}  // namespace velto::shell
