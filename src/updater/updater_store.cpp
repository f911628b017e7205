/*
 * Drives an update from check to download to install, as a phase machine over `m_known`. A check
 * or download first claims its phase in `change_state`, then calls the component, then records the
 * outcome in a second `change_state`. The generation read in the first step is compared in the
 * second, so an answer overtaken by a switch of prereleases is dropped. `change_state` also tells
 * the windows and wakes the threads in `wait_for_change`.
 */
#include "src/updater/updater_store.h"

#include <fmt/format.h>

#include <exception>

#include "host/base/log.h"

namespace velto::updater {
namespace {

auto logger() {
  return host::base::log::target("velto_lib::updater");
}

}  // namespace

// fmt halves doubled braces, so four come out as two: with `prereleases` false the path begins
// "/update/release/{{target}}/{{arch}}".
std::string feed_address(std::string_view endpoint, bool prereleases) {
  return fmt::format("{}/update/{}/{{{{target}}}}/{{{{arch}}}}/{{{{bundle_type}}}}/{{{{current_version}}}}",
                     endpoint, prereleases ? "prerelease" : "release");
}

UpdaterStore::UpdaterStore(UpdaterStoreOptions options, std::shared_ptr<UpdaterComponent> component,
                           std::shared_ptr<Windows> windows)
    : m_options{std::move(options)}, m_component{std::move(component)}, m_windows{std::move(windows)} {
  m_known.state.current_version = m_options.current_version;
  m_known.state.installable = m_options.installable;
  m_known.state.has_feed = m_options.has_feed;
}

// Compares the visible state before and after `change`; a new package or check time alone emits
// nothing and wakes nobody. `change` runs under `m_mutex`, so it must not call a method that locks
// it, such as `updater_snapshot`. The event goes out after the lock is released.
template <class Change>
void UpdaterStore::change_state(Change change) {
  std::optional<UpdaterState> changed;
  {
    std::scoped_lock lock{m_mutex};
    const UpdaterState before = m_known.state;
    change(m_known);
    if (updater_state_changed(before, m_known.state)) changed = m_known.state;
  }
  if (!changed) return;
  if (m_windows) m_windows->emit_to_all("updater-state", serialize(*changed));
  {
    // Counting under the mutex that the waiters use keeps a change from slipping in between a
    // waiter's test and its sleep.
    std::scoped_lock lock{m_change_mutex};
    ++m_changes;
  }
  m_changed.notify_all();
}

// Call with `m_mutex` held. `last_announced` stays, so finding the same version again does not
// announce it anew.
void UpdaterStore::forget_known_update(Known& known) {
  known.update.reset();
  known.state.version.reset();
  known.package.reset();
}

std::uint64_t UpdaterStore::change_count() const {
  std::scoped_lock lock{m_change_mutex};
  return m_changes;
}

void UpdaterStore::wait_for_change(std::uint64_t seen) const {
  std::unique_lock lock{m_change_mutex};
  m_changed.wait(lock, [&] { return m_changes != seen; });
}

UpdaterState UpdaterStore::updater_snapshot() const {
  std::scoped_lock lock{m_mutex};
  return m_known.state;
}

void UpdaterStore::updater_set_prereleases(bool prereleases) {
  change_state([&](Known& known) {
    if (known.prereleases == prereleases) return;
    known.prereleases = prereleases;
    // Makes a check or download still running discard its result: one started at generation 3
    // finds 4. Clearing the last check time makes the next check due at once.
    ++known.generation;
    known.last_check.reset();
    known.state.phase = UpdaterPhase::idle;
    known.state.failure.reset();
    forget_known_update(known);
  });
}

void UpdaterStore::updater_check(bool force, bool download) {
  enum class Next { nothing, check, download };
  Next next = Next::nothing;
  bool prereleases = false;
  std::uint64_t generation = 0;
  change_state([&](Known& known) {
    const UpdaterPhase phase = known.state.phase;
    // The phase is read and set under one lock, so of two simultaneous callers a single one goes
    // on to ask the feed. The return leaves just the lambda; `announce` still runs.
    if (phase == UpdaterPhase::checking || phase == UpdaterPhase::downloading) return;
    const auto now = m_options.now();
    const bool due = !known.last_check || now - *known.last_check >= check_interval;
    if (force || due) {
      known.state.phase = UpdaterPhase::checking;
      known.state.failure.reset();
      // Set at the start, so a check that fails counts toward the interval too.
      known.last_check = now;
      prereleases = known.prereleases;
      generation = known.generation;
      next = Next::check;
    } else if (phase == UpdaterPhase::available && download && known.state.installable) {
      next = Next::download;
    }
  });

  if (next == Next::check) {
    auto found = m_component->check(feed_address(m_options.feed_endpoint, prereleases));
    bool start_download = false;
    std::optional<std::string> error_line, warning_line;
    change_state([&](Known& known) {
      if (known.generation != generation) return;
      if (!found) {
        if (!known.update) {
          error_line = fmt::format("[updater] Check failed: {}", found.error());
          known.state.phase = UpdaterPhase::failed;
          known.state.failure = found.error();
        } else {
          warning_line = fmt::format("[updater] Check failed, keeping the known update: {}", found.error());
          // The check overwrote the earlier phase, so it is rebuilt from whether a package is
          // held.
          known.state.phase = known.package ? UpdaterPhase::ready : UpdaterPhase::available;
        }
        return;
      }
      if (!*found) {
        known.state.phase = UpdaterPhase::up_to_date;
        forget_known_update(known);
        return;
      }
      const UpdateRecord& newer = **found;
      // With the package of 1.2 held, an offer of 1.2 keeps it and returns to ready, while 1.3
      // drops it and goes to available. The record is replaced in both cases.
      const bool kept = known.package && known.update && known.update->version == newer.version;
      if (kept) {
        known.state.phase = UpdaterPhase::ready;
      } else {
        known.package.reset();
        known.state.phase = UpdaterPhase::available;
      }
      known.state.version = newer.version;
      known.update = newer;
      start_download = !kept && download && known.state.installable;
    });
    if (error_line) logger()->error("{}", *error_line);
    if (warning_line) logger()->warn("{}", *warning_line);
    if (start_download) download_update();
  } else if (next == Next::download) {
    download_update();
  }
  // Comes after the download, so a new version is announced as ready when that succeeded and not
  // at all when it failed.
  announce();
}

void UpdaterStore::download_update() {
  std::optional<UpdateRecord> update;
  std::uint64_t generation = 0;
  change_state([&](Known& known) {
    // Claiming the phase here lets one caller download; a second leaves with `update` empty.
    if (known.state.phase == UpdaterPhase::downloading || !known.update) return;
    update = known.update;
    known.state.phase = UpdaterPhase::downloading;
    known.state.failure.reset();
    generation = known.generation;
  });
  if (!update) return;

  auto package = m_component->download(*update);
  if (!package) logger()->error("[updater] Download failed: {}", package.error());
  change_state([&](Known& known) {
    if (known.generation != generation) return;
    if (package) {
      known.package = *package;
      known.state.phase = UpdaterPhase::ready;
    } else {
      known.state.phase = UpdaterPhase::failed;
      known.state.failure = package.error();
    }
  });
}

void UpdaterStore::announce() {
  std::optional<UpdaterState> announced;
  {
    std::scoped_lock lock{m_mutex};
    const UpdaterState& state = m_known.state;
    const bool found = state.phase == UpdaterPhase::available || state.phase == UpdaterPhase::ready;
    // Test and mark happen under one lock, so two threads finishing together announce a version
    // once.
    if (state.version && found && state.version != m_known.last_announced) {
      m_known.last_announced = state.version;
      announced = state;
    }
  }
  if (announced && m_windows) emit_to_last_active(*m_windows, "updater-announcement", serialize(*announced));
}

host::base::Result<void, std::string> UpdaterStore::updater_install(quit::QuitState& quit, Windows& windows) {
  using Done = host::base::Result<void, std::string>;
  if (!updater_snapshot().installable) return std::string{"This installation cannot update itself."};

  // Counted before the phase is read, so that a change in between is not missed.
  for (std::uint64_t seen = change_count(); updater_snapshot().phase == UpdaterPhase::downloading;
       seen = change_count()) {
    wait_for_change(seen);
  }

  bool has_package = false;
  {
    std::scoped_lock lock{m_mutex};
    has_package = m_known.package != nullptr;
  }
  if (!has_package) download_update();

  constexpr std::string_view no_package = "No downloaded update to install.";
  std::optional<UpdateRecord> update;
  SharedPackage package;
  bool missing = false;
  bool logged = false;
  change_state([&](Known& known) {
    if (!known.update) return;
    if (!known.package) {
      missing = true;
      // A download that just failed has already logged its error and set the phase, so neither is
      // done again.
      if (known.state.phase != UpdaterPhase::failed) {
        logged = true;
        known.state.phase = UpdaterPhase::failed;
      }
      return;
    }
    // These copies keep the record and the package alive if `m_known` changes during the handshake
    // or the install.
    update = known.update;
    package = known.package;
  });
  if (logged) logger()->error("[updater] Update failed: {}", no_package);
  if (missing) return std::string{no_package};
  if (!update) return Done::success();

  auto guard = quit::run_quit_handshake(quit, windows);
  // An empty guard means no install: the call still succeeds, and this method leaves the update
  // and its package in place for a later one.
  if (!guard) return Done::success();

  host::base::Result<void, std::string> installed = Done::success();
  try {
    installed = m_component->install(*update, package);
  } catch (const std::exception& error) {
    installed = std::string{error.what()};
  }
  if (installed) {
    // The quit stays under way until the process ends.
    quit.hold_until_exit(std::move(*guard));
    m_component->restart();
    return Done::success();
  }
  logger()->error("[updater] Update failed: {}", installed.error());
  change_state([&](Known& known) {
    // Dropping the package makes the next install download it again, since the update itself stays
    // known.
    known.package.reset();
    known.state.phase = UpdaterPhase::failed;
  });
  return std::move(installed).error();
}

}  // namespace velto::updater
