/*
 * Looks assets up by binary search in a table it views but does not own, so results are views too.
 */
#include "src/shell/embedded_assets.h"

#include <algorithm>

namespace velto::shell {

std::optional<Asset> EmbeddedAssets::get(std::string_view path) const {
  auto it = std::lower_bound(m_entries.begin(), m_entries.end(), path,
                             [](const AssetEntry& entry, std::string_view key) { return entry.path < key; });
  // The search yields the first path not below the key, which may be a different one.
  if (it == m_entries.end() || it->path != path) return std::nullopt;
  return Asset{std::span{it->begin, it->end}, it->mime};
}

std::span<const std::string_view> EmbeddedAssets::csp_hashes(std::string_view path) const {
  if (path != "/index.html") return {};
  return m_page_hashes;
}

}  // namespace velto::shell
