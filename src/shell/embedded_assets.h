// The web interface built into the executable: a table from URL path to the asset's bytes and type, made at
// build time from the built interface (see tools/asset_pack.cpp), plus the script hashes that the page's
// content security policy lists.
//
// Immutable; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace velto::shell {

struct AssetEntry {
  std::string_view path;  // begins with "/"
  std::string_view mime;
  const std::uint8_t* begin;
  const std::uint8_t* end;
};

struct Asset {
  std::span<const std::uint8_t> bytes;
  std::string_view mime;
};

class EmbeddedAssets {
 public:
  EmbeddedAssets() = default;
  // `entries` sorted by path; `page_hashes` the "sha256-…" sources for "/index.html".
  EmbeddedAssets(std::span<const AssetEntry> entries, std::span<const std::string_view> page_hashes)
      : m_entries{entries}, m_page_hashes{page_hashes} {}

  // The asset at exactly this path, or none.
  std::optional<Asset> get(std::string_view path) const;
  // The script hashes to add to the policy when serving this path ("/index.html" only).
  std::span<const std::string_view> csp_hashes(std::string_view path) const;

  std::size_t size() const { return m_entries.size(); }
  std::span<const AssetEntry> entries() const { return m_entries; }

 private:
  std::span<const AssetEntry> m_entries;
  std::span<const std::string_view> m_page_hashes;
};

// The built web interface (generated at build time).
EmbeddedAssets ui_assets();

}  // namespace velto::shell
