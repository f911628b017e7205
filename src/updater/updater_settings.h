// The deployment's settings of the updater: the base address of the release feed and the minisign public key
// that every package must be signed with (the key file's text in Base64). A release build sets both. This
// build carries neither: without a key a check fails at once, without asking any feed, so no update is
// announced or downloaded.
#pragma once

#include <string_view>

namespace velto::updater {

inline constexpr std::string_view update_feed_endpoint = "";
inline constexpr std::string_view updater_public_key = "";

}  // namespace velto::updater
