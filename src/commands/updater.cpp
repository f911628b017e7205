// The bodies of the updater's commands: the state and the prereleases' switch are inline and never wait; the
// check and the installation wait for the network on the blocking pool.

#include "src/app/shell_windows.h"
#include "src/commands/bodies.h"
#include "src/quit/handshake.h"
#include "src/updater/updater_store.h"

namespace velto::app::bodies {
namespace {

using nlohmann::ordered_json;

CommandResult null_result() {
  return ordered_json(nullptr);
}

}  // namespace

CommandResult updater_state(CommandCall& call) {
  auto store = VELTO_TRY(call.state<updater::UpdaterStore>("updater"));
  return updater::serialize(store->updater_snapshot());
}

CommandResult updater_set_prereleases(CommandCall& call) {
  auto store = VELTO_TRY(call.state<updater::UpdaterStore>("updater"));
  const bool prereleases = VELTO_TRY(call.boolean("prereleases"));
  store->updater_set_prereleases(prereleases);
  return null_result();
}

CommandResult updater_check(CommandCall& call) {
  auto store = VELTO_TRY(call.state<updater::UpdaterStore>("updater"));
  const bool force = VELTO_TRY(call.boolean("force"));
  const bool download = VELTO_TRY(call.boolean("download"));
  // The check and the download wait for the network: on the blocking pool, not on a worker.
  return call.run_blocking([store, force, download]() -> CommandResult {
    store->updater_check(force, download);
    return null_result();
  });
}

CommandResult updater_install(CommandCall& call) {
  auto windows = VELTO_TRY(call.state<ShellWindows>("app"));
  auto store = VELTO_TRY(call.state<updater::UpdaterStore>("updater"));
  auto quit = VELTO_TRY(call.state<quit::QuitState>("quit"));
  return call.run_blocking([store, quit, windows]() -> CommandResult {
    auto installed = store->updater_install(*quit, *windows);
    if (!installed) return CommandError::sentence(std::move(installed).error());
    return null_result();
  });
}

}  // namespace velto::app::bodies
