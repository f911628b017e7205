/*
 * Ends the application on a signal, after one chance for the windows to save. `watch` routes
 * signals from the main loop to `on_signal`, which starts the saving thread or, when that was
 * started before, skips the wait. The paths meet in `exit_once`, where an atomic flag lets a
 * single exit request through, whichever thread comes first.
 */
#include "src/system_quit/ending_signals.h"

#include <glib-unix.h>
#include <signal.h>

#include <system_error>
#include <utility>

#include "host/base/log.h"

namespace velto::system_quit {

namespace {

const auto& logger() {
  static const auto log = host::base::log::target("velto_lib::system_quit");
  return log;
}

}  // namespace

EndingSignals::EndingSignals(std::shared_ptr<quit::QuitState> state, std::shared_ptr<Windows> windows)
    : m_state{std::move(state)}, m_windows{std::move(windows)} {}

EndingSignals::~EndingSignals() {
  // Removed before the join, so that no later signal is dispatched to this object.
  for (guint source : m_sources) g_source_remove(source);
  if (m_saving.joinable()) m_saving.join();
}

void EndingSignals::watch() {
  for (auto [number, name] : {std::pair{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}}) {
    // On the heap, because GLib keeps the address while the vector grows and moves its elements.
    auto& watch = m_watches.emplace_back(std::make_unique<Watch>(Watch{this, name}));
    m_sources.push_back(g_unix_signal_add(
        number,
        [](gpointer data) -> gboolean {
          const auto* watch = static_cast<const Watch*>(data);
          watch->owner->on_signal(watch->name);
          return G_SOURCE_CONTINUE;
        },
        watch.get()));
  }
}

void EndingSignals::on_signal(const char* name) {
  // `joinable` stays true after the thread's function has returned, so this catches each signal
  // that follows the start of a save.
  if (m_saving.joinable()) {
    if (!m_exit_asked) logger()->info("quit: {} again, ending without waiting for the windows", name);
    return exit_once();
  }
  if (m_windows->labels().empty()) return exit_once();
  logger()->info("quit: {} ends Velto, saving", name);
  // Off the event-loop thread: the windows answer through it.
  try {
    m_saving = std::thread{[this] {
      quit::ask_all_windows(*m_state, *m_windows, quit::QuitPhase::save);
      exit_once();
    }};
  } catch (const std::system_error& error) {
    logger()->warn("quit: cannot save before ending: {}", error.what());
    exit_once();
  }
}

void EndingSignals::exit_once() {
  if (!m_exit_asked.exchange(true)) m_windows->exit(0);
}

}  // namespace velto::system_quit
