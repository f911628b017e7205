#include "src/app/run_events.h"

#include "src/app/exit.h"
#include "src/app/pending_states.h"
#include "src/background.h"
#include "src/commands/window.h"
#include "src/db/db.h"

namespace velto::app {
namespace {

// The connections to paired machines' hosts and to this machine's own. The application holds none yet: the
// host connections' state is not a managed state of this build, so there is nothing to close.
void close_host_connections(shell::Application& /*app*/) {}

}  // namespace

void on_run_event(shell::Application& app, shell::RunEvent& event) {
  switch (event.kind) {
    case shell::RunEventKind::exit_requested: {
      auto background = app.states().get<BackgroundState>();
      auto quit = app.states().get<commands::QuitState>();
      const bool prevent = quit ? on_exit_requested(event.code, event.prevented, background.get(), *quit)
                                : exit_turned_down(event.code, background.get());
      if (prevent) event.prevent_exit();
      return;
    }
    case shell::RunEventKind::exit:
      run_exit_sequence(app);
      return;
    default:
      return;
  }
}

void run_exit_sequence(shell::Application& app) {
  ExitParts parts;
  // Pairing is not part of this build: nothing to shut down.
  parts.close_host_connections = [&app] { close_host_connections(app); };
  auto host_start = app.states().get<HostStart>();
  if (host_start && host_start->started) parts.started_host = &*host_start->started;
  auto db = app.states().get<db::Db>();
  parts.db = db.get();
  app::run_exit_sequence(parts);
}

}  // namespace velto::app
