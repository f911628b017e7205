/*
 * Copies what the store needs out of `feed` before moving it into the `FeedUpdater`, and replaces
 * whatever key the caller left in it with the one from the settings.
 */
#include "src/updater/release_updater.h"

namespace velto::updater {

std::shared_ptr<UpdaterStore> make_release_updater(const UpdaterSettings& settings, FeedUpdaterOptions feed,
                                                   std::shared_ptr<Windows> windows) {
  feed.public_key = settings.public_key;
  UpdaterStoreOptions options;
  options.current_version = feed.current_version;
  options.installable = feed.bundle_type.has_value();
  options.feed_endpoint = settings.feed_endpoint;
  // An address without a key, or a key without an address, counts as no feed.
  options.has_feed = !settings.feed_endpoint.empty() && !settings.public_key.empty();
  return std::make_shared<UpdaterStore>(std::move(options), std::make_shared<FeedUpdater>(std::move(feed)),
                                        std::move(windows));
}

}  // namespace velto::updater
