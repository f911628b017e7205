#include "src/app/run_events.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "host/host_core.h"
#include "host/local_host.h"
#include "host/sessions.h"
#include "src/hosts/host_state.h"
#include "src/hosts/routing.h"
#include "src/app/pending_states.h"
#include "src/db/db.h"

namespace velto::app {
namespace {

// Withdraws the endpoint file while it still names this host, lets the departure threads finish and ends
// every terminal, which kills and reaps its shell.
void end_this_machines_host(const StartedHost& started) {
  if (auto endpoint = host::read_endpoint(started.endpoint_path);
      endpoint && endpoint->token == started.token) {
    std::error_code ignored;
    std::filesystem::remove(started.endpoint_path, ignored);
  }
  started.core->departure_threads.join_all();
  std::vector<host::SessionEntry> entries = started.core->sessions.with([](host::SessionTable& table) {
    std::vector<host::SessionEntry> taken;
    for (auto& [id, entry] : table.terminals) taken.push_back(std::move(entry));
    table.terminals.clear();
    return taken;
  });
  for (host::SessionEntry& entry : entries) {
    {
      auto state = entry.terminal->lock();
      host::end_terminal(*entry.terminal, *state, [](const host::ClientWindow&) { return false; });
    }
    host::release_session_entry(std::move(entry));
  }
}

}  // namespace

void on_run_event(shell::Application& app, shell::RunEvent& event) {
  if (event.kind == shell::RunEventKind::exit) run_exit_sequence(app);
}

void run_exit_sequence(shell::Application& app) {
  // Pairing ends first once it is part of the application; then every host connection.
  if (auto hosts = app.states().get<hosts::HostState>()) hosts::close_all_connections(*hosts);
  if (auto host_start = app.states().get<HostStart>(); host_start && host_start->started) {
    end_this_machines_host(*host_start->started);
  }
  if (auto db = app.states().get<db::Db>()) db->close();
}

}  // namespace velto::app
