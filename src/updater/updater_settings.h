// The deployment's settings of the updater: the base address of the release feed and the minisign public key
// that every package must be signed with (the key file's text in Base64). They are build options
// (VELTO_UPDATE_FEED_URL, VELTO_UPDATE_PUBLIC_KEY); a build without them carries neither, and without a key a
// check fails at once, without asking any feed, so no update is announced or downloaded.
#pragma once

#include <string>

namespace velto::updater {

struct UpdaterSettings {
  std::string feed_endpoint;
  std::string public_key;
};

// What this build was given.
UpdaterSettings built_updater_settings();

}  // namespace velto::updater
