// The bodies of the pairing commands: each reads its parameters in the table's order, takes the pairing
// service (every command but `pairing_disable` rejects without one), and runs the service's operation; those
// that wait on the network, a user or the endpoint's lifecycle run on the blocking pool.

#include <memory>
#include <optional>
#include <string>

#include "src/commands/bodies.h"
#include "src/pairing/service.h"

namespace velto::app::bodies {
namespace {

using nlohmann::ordered_json;
using pairing::PairingService;
using pairing::PairingState;

// Goes through text: the error's JSON is dumped and parsed again into the nlohmann::json that this
// CommandError is built from. That type sorts object keys, so their order is not kept.
CommandError rejection(const host_links::CommandError& error) {
  return CommandError{nlohmann::json::parse(error.to_json().dump())};
}

CommandError rejection(const pairing::PairingError& error) {
  return rejection(pairing::pairing_error_to_command_error(error));
}

// The arguments are read first: a call that cannot be read is turned down before the command runs.
Arg<std::shared_ptr<PairingService>> service_of(const PairingState& state) {
  // A missing service becomes a rejection here, so a body needs only one VELTO_TRY to stop before
  // it uses the pointer.
  if (!state.service()) return rejection(pairing::no_service_error());
  return state.service();
}

ordered_json machine_json(const pairing::PairedMachine& machine) {
  return ordered_json{{"name", machine.name},
                      {"endpointId", pairing::endpoint_id_to_string(machine.endpoint_id)}};
}

// Unset optionals are written as null rather than left out, so the page finds the same five keys
// every time. A paired machine carries its id as endpointId, a nearby one as id.
ordered_json view_json(const pairing::PairingView& view) {
  ordered_json machines = ordered_json::array();
  for (const auto& machine : view.machines) machines.push_back(machine_json(machine));
  ordered_json nearby = ordered_json::array();
  for (const auto& machine : view.nearby)
    nearby.push_back(
        ordered_json{{"id", pairing::endpoint_id_to_string(machine.id)}, {"name", machine.name}});
  return ordered_json{
      {"invitation", view.invitation ? ordered_json(pairing::endpoint_id_to_string(*view.invitation))
                                     : ordered_json(nullptr)},
      {"machines", std::move(machines)},
      {"closesInMs", view.closes_in_ms ? ordered_json(*view.closes_in_ms) : ordered_json(nullptr)},
      {"nearby", std::move(nearby)},
      {"relayProblem", view.relay_problem ? ordered_json(*view.relay_problem) : ordered_json(nullptr)}};
}

// For operations that yield no value: success is null, and a failure becomes the rejection.
CommandResult done(const pairing::PairingStatus& status) {
  if (!status) return rejection(status.error());
  return ordered_json(nullptr);
}

}  // namespace

CommandResult pairing_state(CommandCall& call) {
  auto state = VELTO_TRY(call.state<PairingState>("state"));
  auto service = VELTO_TRY(service_of(*state));
  auto view = service->state();
  if (!view) return rejection(view.error());
  return view_json(*view);
}

CommandResult pairing_enable(CommandCall& call) {
  auto state = VELTO_TRY(call.state<PairingState>("state"));
  auto relay = VELTO_TRY(call.optional_text("relay"));
  auto relay_ca_file = VELTO_TRY(call.optional_text("relayCaFile"));
  auto service = VELTO_TRY(service_of(*state));
  return call.run_blocking(
      [service, relay = std::move(relay), relay_ca_file = std::move(relay_ca_file)]() mutable {
        return done(service->enable(relay, relay_ca_file));
      });
}

CommandResult pairing_disable(CommandCall& call) {
  auto state = VELTO_TRY(call.state<PairingState>("state"));
  // Without a service there is nothing to shut down, so this succeeds where service_of would
  // reject.
  if (!state->service()) return ordered_json(nullptr);
  return call.run_blocking([service = state->service()]() -> CommandResult {
    service->pairing_shutdown();
    return ordered_json(nullptr);
  });
}

CommandResult pairing_set_open(CommandCall& call) {
  auto state = VELTO_TRY(call.state<PairingState>("state"));
  const bool open = VELTO_TRY(call.boolean("open"));
  std::string window = VELTO_TRY(call.window());
  (void)VELTO_TRY(service_of(*state));
  // The service is checked above only to reject early; the task goes through the state, which
  // takes the window's label along with the flag. on_window_event makes the same call with false
  // when a window is destroyed, so a window that goes without closing pairing does not leave its
  // hold behind.
  return call.run_blocking(
      [state, open, window = std::move(window)] { return done(state->set_pairing_open(window, open)); });
}

// The command stays unanswered until pair returns, so requests reach the page through the channel
// in the meantime. Each message carries id, name and check; pairing_answer is a separate call that
// hands an id and a yes or no to the service.
CommandResult pairing_pair(CommandCall& call) {
  auto state = VELTO_TRY(call.state<PairingState>("state"));
  std::string id = VELTO_TRY(call.text("id"));
  auto channel = std::make_shared<shell::Channel>(VELTO_TRY(call.channel("onRequest")));
  auto service = VELTO_TRY(service_of(*state));
  return call.run_blocking([service, id = std::move(id), channel]() -> CommandResult {
    // The callback shares ownership of the channel, so the channel lives as long as the callback
    // does. The result of sending is dropped: a message that does not reach the page does not end
    // the pairing here.
    auto paired = service->pair(id, [channel](const pairing::PairRequest& request) {
      (void)channel->send_json_text(
          ordered_json{{"id", request.id}, {"name", request.name}, {"check", request.check}}.dump());
    });
    if (!paired) return rejection(paired.error());
    return machine_json(*paired);
  });
}

CommandResult pairing_answer(CommandCall& call) {
  auto state = VELTO_TRY(call.state<PairingState>("state"));
  const uint64_t id = VELTO_TRY(call.u64("id"));
  const bool confirmed = VELTO_TRY(call.boolean("confirmed"));
  auto service = VELTO_TRY(service_of(*state));
  // No result is looked at, so the page gets null whatever the service makes of the id.
  service->answer(id, confirmed);
  return ordered_json(nullptr);
}

CommandResult pairing_rename(CommandCall& call) {
  auto state = VELTO_TRY(call.state<PairingState>("state"));
  std::string id = VELTO_TRY(call.text("id"));
  std::string name = VELTO_TRY(call.text("name"));
  auto service = VELTO_TRY(service_of(*state));
  return done(service->rename(id, name));
}

CommandResult pairing_remove(CommandCall& call) {
  auto state = VELTO_TRY(call.state<PairingState>("state"));
  std::string id = VELTO_TRY(call.text("id"));
  auto service = VELTO_TRY(service_of(*state));
  // The value that remove returns goes to the page, so this does not end in done, which would
  // answer null.
  return call.run_blocking([service, id = std::move(id)]() -> CommandResult {
    auto told = service->remove(id);
    if (!told) return rejection(told.error());
    return ordered_json(*told);
  });
}

}  // namespace velto::app::bodies
