/*
 * Handles two kinds of run event and ignores the others: an exit request is put to a decision that
 * may prevent it, and the final exit starts the teardown. Both look up what they need in the
 * managed states, and the teardown passes it on as callbacks and raw pointers in one ExitParts.
 */
#include "src/app/run_events.h"

#include "src/app/exit.h"
#include "src/app/pairing_setup.h"
#include "src/app/pending_states.h"
#include "src/background/background.h"
#include "src/db/db.h"
#include "src/host_links/host_state.h"
#include "src/host_links/routing.h"
#include "src/questions/agent_questions.h"
#include "src/questions/run_questions.h"
#include "src/quit/handshake.h"

namespace velto::app {

void on_run_event(shell::Application& app, shell::RunEvent& event) {
  switch (event.kind) {
    case shell::RunEventKind::exit_requested: {
      auto background = app.states().get<BackgroundState>();
      auto quit = app.states().get<quit::QuitState>();
      // Without a QuitState, only the exit code and the background state decide; an earlier
      // prevention is not weighed.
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
  // Questions still waiting for a window end without an answer, so that no task holds up the runtime's end.
  if (auto questions = app.states().get<questions::RunQuestions>()) questions->withdraw_all();
  if (auto questions = app.states().get<questions::AgentQuestions>()) questions->withdraw_all();
  ExitParts parts;
  // Pairing first, to completion; then every host connection.
  parts.pairing_shutdown = [&app] { shut_pairing_down(app); };
  parts.close_host_connections = [&app] {
    if (auto hosts = app.states().get<host_links::HostState>()) host_links::close_all_connections(*hosts);
  };
  auto host_start = app.states().get<HostStart>();
  // This points into the HostStart object and stays unset when the host did not open. The local
  // shared pointers host_start and db keep both objects alive through the call below.
  if (host_start && host_start->started) parts.started_host = &*host_start->started;
  auto db = app.states().get<db::Db>();
  parts.db = db.get();
  // The ExitParts argument selects another overload, so this is no recursion.
  app::run_exit_sequence(parts);
}

}  // namespace velto::app
