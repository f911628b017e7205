// The updater's platform: what the updater's state machine asks of the outside world. Check a feed address
// for a newer release, download a release's package and verify its signature, install a verified package,
// and restart the application. `FeedUpdater` is the real one; tests give their own.
//
// Each operation blocks its calling thread; the store calls them without holding its lock.
#pragma once

#include <optional>
#include <string>

#include "host/base/result.h"
#include "src/updater/updater_state.h"

namespace velto::updater {

class UpdaterComponent {
 public:
  virtual ~UpdaterComponent() = default;

  // The feed at `feed_address` (with its placeholders still in it): none when it offers nothing newer than
  // the running version, else the newer release; the error's text when the address is refused or the feed
  // cannot be read.
  virtual host::base::Result<std::optional<UpdateRecord>, std::string> check(
      const std::string& feed_address) = 0;
  // The package, whole, once its signature checks against the updater's public key.
  virtual host::base::Result<SharedPackage, std::string> download(const UpdateRecord& update) = 0;
  // Installs a verified package for this installation's kind of bundle.
  virtual host::base::Result<void, std::string> install(const UpdateRecord& update,
                                                        const SharedPackage& package) = 0;
  // Asks the application to end and start again.
  virtual void restart() = 0;
};

}  // namespace velto::updater
