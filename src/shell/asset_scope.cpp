/*
 * Matches absolute paths against glob patterns by recursion over what is left of both strings,
 * trying longer and longer runs at a star until the remainder fits. The constructor expands the
 * home marker once, so allows only has to try the stored patterns in order until one matches. With
 * no patterns stored, every path is refused.
 */
#include "src/shell/asset_scope.h"

namespace velto::shell {

namespace {

bool match_from(std::string_view pattern, std::string_view path) {
  if (pattern.empty()) return path.empty();
  if (pattern.starts_with("**")) {
    std::string_view rest = pattern.substr(2);
    // "**/" also stands for no directory at all.
    if (rest.starts_with('/') && match_from(rest.substr(1), path)) return true;
    for (std::size_t taken = 0; taken <= path.size(); ++taken) {
      if (match_from(rest, path.substr(taken))) return true;
    }
    return false;
  }
  if (pattern.front() == '*') {
    for (std::size_t taken = 0; taken <= path.size(); ++taken) {
      if (match_from(pattern.substr(1), path.substr(taken))) return true;
      if (taken < path.size() && path[taken] == '/') break;
    }
    return false;
  }
  if (path.empty()) return false;
  const bool same = pattern.front() == '?' ? path.front() != '/' : pattern.front() == path.front();
  return same && match_from(pattern.substr(1), path.substr(1));
}

}  // namespace

bool glob_matches(std::string_view pattern, std::string_view path) {
  return match_from(pattern, path);
}

AssetScope::AssetScope(std::vector<std::string> patterns, std::string_view home) {
  for (std::string& pattern : patterns) {
    if (std::string_view{pattern}.starts_with("$HOME")) {
      if (home.empty()) continue;  // no home: the pattern can name nothing
      pattern = std::string{home} + pattern.substr(5);
    }
    m_patterns.push_back(std::move(pattern));
  }
}

bool AssetScope::allows(std::string_view path) const {
  // A relative path is refused here even if a pattern such as "**" would match it.
  if (!path.starts_with('/')) return false;
  for (const std::string& pattern : m_patterns) {
    if (glob_matches(pattern, path)) return true;
  }
  return false;
}

}  // namespace velto::shell
