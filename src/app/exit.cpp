/*
 * Rules on exit requests from the exit code and background mode, then takes down whichever parts
 * were supplied, with the database last.
 */
#include "src/app/exit.h"

#include <system_error>

#include "host/departures.h"
#include "host/local_host.h"

namespace velto::app {

bool exit_turned_down(std::optional<int> exit_code, BackgroundState* background) {
  if (exit_code) return false;
  if (background == nullptr) return false;
  return background->is_on();
}

bool on_exit_requested(std::optional<int> exit_code, bool prevented_elsewhere, BackgroundState* background,
                       quit::QuitState& quit) {
  const bool prevent = exit_turned_down(exit_code, background);
  // Independent of the returned value: code 0 prevented elsewhere returns false here, yet still
  // ends the quit.
  if (exit_code && prevented_elsewhere) quit.exit_abandoned();
  return prevent;
}

void withdraw_endpoint_file(const std::filesystem::path& path, const std::string& token) {
  auto endpoint = host::read_endpoint(path);
  if (!endpoint || endpoint->token != token) return;
  // With an error code, `remove` reports a failed deletion here instead of throwing, which would
  // skip ending the sessions and closing the database.
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

void run_exit_sequence(const ExitParts& parts) {
  if (parts.pairing_shutdown) parts.pairing_shutdown();
  if (parts.close_host_connections) parts.close_host_connections();
  if (const StartedHost* host = parts.started_host; host != nullptr) {
    // Withdrawn first: from here on no new client finds this host.
    withdraw_endpoint_file(host->endpoint_path, host->token);
    if (host->core) host::end_host_sessions(*host->core);
  }
  if (parts.db != nullptr) parts.db->close();
}

}  // namespace velto::app
