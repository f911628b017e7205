// The updater of an installation: the store over the release feed and the key that the deployment's settings
// name, for this installation's kind of bundle. The application builds it from the build's settings; tests
// build it from settings of their own (a feed on 127.0.0.1, a key made in the test), so that both run the
// same path from the settings on.
#pragma once

#include <memory>

#include "src/updater/feed_updater.h"
#include "src/updater/updater_settings.h"
#include "src/updater/updater_store.h"

namespace velto::updater {

// `feed` holds the running version, the bundle type and the restart; its key comes from `settings`.
std::shared_ptr<UpdaterStore> make_release_updater(const UpdaterSettings& settings, FeedUpdaterOptions feed,
                                                   std::shared_ptr<Windows> windows);

}  // namespace velto::updater
