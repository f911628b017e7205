// What the windows see of the updater: the phase it stands in, the running version, the version of the known
// update and whether this installation can update itself; and the update record that a feed check returns.
//
// Plain values; any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velto::updater {

// In this order: the order is the stored value 0 to 6.
enum class UpdaterPhase : std::uint8_t { idle, checking, up_to_date, available, downloading, ready, failed };

std::string_view updater_phase_name(UpdaterPhase phase);

struct UpdaterState {
  UpdaterPhase phase = UpdaterPhase::idle;
  std::string current_version;
  std::optional<std::string> version;  // of the known update
  bool installable = false;
  // Whether this build knows a release feed and a key to verify its packages with: without both, every check
  // fails, so the windows do not offer to look for updates.
  bool has_feed = true;
  // Why the last check or download failed, while the phase is "failed".
  std::optional<std::string> failure;

  bool operator==(const UpdaterState&) const = default;
};

// {"phase", "currentVersion", "version", "installable", "hasFeed", "failure"}, in this order; "failure" only
// while there is one.
nlohmann::ordered_json serialize(const UpdaterState& state);

// True when any of the four fields differs.
inline bool updater_state_changed(const UpdaterState& before, const UpdaterState& after) {
  return !(before == after);
}

// A newer release, as the feed describes it.
struct UpdateRecord {
  std::string version;
  // Where the package is fetched from.
  std::string url;
  // The package's minisign signature: the signature file's text, or that text in Base64.
  std::string signature;
  // Extra request headers for the package's download.
  std::vector<std::pair<std::string, std::string>> headers;

  bool operator==(const UpdateRecord&) const = default;
};

// The package's bytes, verified; shared without copying.
using SharedPackage = std::shared_ptr<const std::vector<unsigned char>>;

}  // namespace velto::updater
