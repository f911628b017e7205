// The deployment's settings of the updater: the base address of the release feed and the minisign public key
// that every package must be signed with (the key file's text in Base64). A build without a key downloads
// nothing it could install: every signature check fails.
#pragma once

#include <string_view>

namespace velto::updater {

inline constexpr std::string_view update_feed_endpoint = "https://releases.velto.dev";
inline constexpr std::string_view updater_public_key = "";

}  // namespace velto::updater
