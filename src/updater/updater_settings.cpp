/*
 * Copies the build's two constants into strings the caller owns, without checking them.
 */
#include "src/updater/updater_settings.h"

#include "velto_build_info.h"

namespace velto::updater {

UpdaterSettings built_updater_settings() {
  return UpdaterSettings{std::string{build_info::update_feed_url},
                         std::string{build_info::update_public_key}};
}

}  // namespace velto::updater
