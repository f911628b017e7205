/*
 * Decides which plugin commands a window may call, and builds the policy and bridge texts for its
 * pages from the stored configuration.
 */
#include "src/shell/app_context.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "src/shell/json_text.h"

namespace velto::shell {

bool Capability::allows(std::string_view window, std::string_view plugin, std::string_view command) const {
  const bool window_matches = std::any_of(windows.begin(), windows.end(), [&](const std::string& pattern) {
    // "win-*" matches "win-7" and also "win-" itself; a lone "*" matches any label.
    if (std::string_view{pattern}.ends_with('*')) {
      return window.starts_with(std::string_view{pattern}.substr(0, pattern.size() - 1));
    }
    return window == pattern;
  });
  if (!window_matches) return false;
  return std::any_of(commands.begin(), commands.end(), [&](const std::string& allowed) {
    // Compares the parts without building a string: "app" and "name" need 3 + 1 + 4 = 8
    // characters, and "app|name" fits.
    return allowed.size() == plugin.size() + 1 + command.size() &&
           std::string_view{allowed}.starts_with(plugin) && allowed[plugin.size()] == '|' &&
           std::string_view{allowed}.ends_with(command);
  });
}

std::string AppContext::content_security_policy(std::string_view path) const {
  std::string text;
  for (const CspDirective& directive : csp) {
    if (!text.empty()) text += "; ";
    text += directive.name;
    for (const std::string& source : directive.sources) text += " " + source;
    // Hash sources must stand in single quotes in a policy. They join the listed sources, so
    // without a script-src directive none are added.
    if (directive.name == "script-src") {
      for (std::string_view hash : assets.csp_hashes(path)) {
        text += " '";
        text += hash;
        text += "'";
      }
    }
  }
  return text;
}

std::string AppContext::page_values() const {
  return json_text(nlohmann::json{{"avatarService", avatar_service}});
}

}  // namespace velto::shell
