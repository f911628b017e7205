// The updater's state machine (`UpdaterStore`, one per application): what is known about the newest release,
// the downloaded package, and the four commands of the windows: read the state, choose the release or the
// prerelease feed, check (and download), and install through the quit handshake and a restart.
//
// Every change of the visible state goes to all windows as "updater-state"; a newly found version is
// announced once, as "updater-announcement", to the most recently active window (else to all). Unforced
// checks are at least 600 seconds apart. A result of a check or a download that began before the prerelease
// choice changed is dropped (the generation).
//
// Any thread: the commands run as tasks and block their worker while the platform checks, downloads or
// installs. The lock is held only for short steps: never across a platform call, a wait or an emission.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "host/base/result.h"
#include "src/quit/handshake.h"
#include "src/updater/updater_component.h"
#include "src/updater/updater_state.h"
#include "src/windows/windows.h"

namespace velto::updater {

inline constexpr std::chrono::seconds check_interval{600};

struct UpdaterStoreOptions {
  std::string current_version;
  bool installable = false;
  // The feed's base address; the feed path is added to it.
  std::string feed_endpoint;
  // False when the build carries no feed or no key to verify packages with.
  bool has_feed = true;
  // The monotonic clock (tests move it on).
  std::function<std::chrono::steady_clock::time_point()> now = [] {
    return std::chrono::steady_clock::now();
  };
};

// The base address followed by "/update/release/{{target}}/{{arch}}/{{bundle_type}}/{{current_version}}", or
// with prereleases "/update/prerelease/...".
std::string feed_address(std::string_view endpoint, bool prereleases);

class UpdaterStore {
 public:
  UpdaterStore(UpdaterStoreOptions options, std::shared_ptr<UpdaterComponent> component,
               std::shared_ptr<Windows> windows);
  UpdaterStore(const UpdaterStore&) = delete;
  UpdaterStore& operator=(const UpdaterStore&) = delete;

  // `updater_state`.
  UpdaterState updater_snapshot() const;
  // `updater_set_prereleases`: a changed choice forgets everything known and goes back to "idle".
  void updater_set_prereleases(bool prereleases);
  // `updater_check`: checks when forced or due, downloads when asked and installable, then announces.
  void updater_check(bool force, bool download);
  // `updater_install`: the rejection's sentence, or success (also when nothing was installed because there
  // is no update or a window declined the quit). On success the application has been asked to restart.
  host::base::Result<void, std::string> updater_install(quit::QuitState& quit, Windows& windows);

  // Downloads the known update unless a download runs or none is known.
  void download_update();

 private:
  struct Known {
    std::optional<UpdateRecord> update;
    UpdaterState state;
    std::optional<std::string> last_announced;
    std::optional<std::chrono::steady_clock::time_point> last_check;
    SharedPackage package;
    std::uint64_t generation = 0;
    bool prereleases = false;
  };

  // Runs `change` under the lock; when the visible state differs afterwards, emits "updater-state" with it
  // and wakes the waiters, after the lock is let go.
  template <class Change>
  void change_state(Change change);
  static void forget_known_update(Known& known);
  void announce();
  std::uint64_t change_count() const;
  void wait_for_change(std::uint64_t seen) const;

  const UpdaterStoreOptions m_options;
  const std::shared_ptr<UpdaterComponent> m_component;
  const std::shared_ptr<Windows> m_windows;

  mutable std::mutex m_mutex;
  Known m_known;

  // The change notifier: a counter of emitted changes.
  mutable std::mutex m_change_mutex;
  mutable std::condition_variable m_changed;
  std::uint64_t m_changes = 0;
};

}  // namespace velto::updater
