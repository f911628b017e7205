#include "host/offered_profiles.h"

#include <system_error>
#include <utility>
#include <vector>

#include "host/shell_spawner.h"
#include "host/shells.h"

namespace velto::host {

namespace {

using wire::HostError;
using wire::HostErrorCode;

HostError invalid(std::string message) {
  return HostError{HostErrorCode::invalid_request, std::move(message)};
}

// The simple text form of a new random UUID: its 32 hexadecimal digits.
std::string new_session_token() {
  std::string token;
  for (char c : new_session_id())
    if (c != '-') token.push_back(c);
  return token;
}

struct Chosen {
  wire::ShellProfile profile;
  std::string integration_version;
};

}  // namespace

wire::event::ProfilesOffered profiles_offered_event(const OfferedProfiles& offer) {
  wire::event::ProfilesOffered event;
  // An empty list offers nothing, so it names no default either.
  if (!offer.profiles || offer.profiles->empty()) return event;
  for (const auto& profile : *offer.profiles) event.names.push_back(profile.profile_name);
  event.default_profile = offer.default_profile;
  return event;
}

void offer_profiles(HostCore& core, const ClientEntry& caller, wire::request::OfferProfiles request) {
  core.offered_profiles.with([&](OfferedProfiles& offer) {
    offer =
        OfferedProfiles{std::move(request.profiles), std::move(request.default_profile), caller.client_id};
  });
  broadcast_offered_profiles(core);
}

void broadcast_offered_profiles(HostCore& core) {
  core.offered_profiles.with([&](const OfferedProfiles& offer) {
    std::vector<std::shared_ptr<ClientSink>> machines = core.clients.with([](const ClientTable& table) {
      std::vector<std::shared_ptr<ClientSink>> sinks;
      for (const auto& [id, entry] : table.clients)
        if (!entry.is_local()) sinks.push_back(entry.sink);
      return sinks;
    });
    // Queued under the offer's lock, so that two offers cannot reach a
    // machine in the other order.
    const auto event = profiles_offered_event(offer);
    for (const auto& sink : machines) sink->queue_event(event);
  });
}

base::Result<OfferedShellStart, HostError> prepare_offered_shell(HostCore& core, const ClientEntry& caller,
                                                                 const wire::request::StartShell& request) {
  if (caller.is_local()) return invalid("A shell of this machine is started by PtySpawn");

  auto chosen =
      core.offered_profiles.with([&](const OfferedProfiles& offer) -> base::Result<Chosen, HostError> {
        if (!offer.profiles || offer.profiles->empty())
          return HostError{HostErrorCode::new_shells_off, "This machine lets others open no new shells"};
        const std::optional<std::string>& name = request.profile ? request.profile : offer.default_profile;
        if (!name)
          return Chosen{offer.profiles->front().profile, offer.profiles->front().integration_version};
        for (const auto& offered : *offer.profiles)
          if (offered.profile_name == *name) return Chosen{offered.profile, offered.integration_version};
        return invalid("This machine offers no profile of that name");
      });
  if (!chosen) return std::move(chosen).error();

  OfferedShellStart start;
  start.integration_dir =
      VELTO_TRY(integration_dir_for_version(core.config().home_dir, chosen->integration_version));
  wire::ShellProfile profile = std::move(chosen->profile);
  if (!profile.env) profile.env.emplace();
  (*profile.env)["VELTO_SESSION_TOKEN"] = new_session_token();
  if (request.working_dir) {
    std::error_code error;
    if (std::filesystem::is_directory(*request.working_dir, error))
      profile.working_dir = *request.working_dir;
  }
  start.options = wire::SpawnOptions{.terminal_id = new_session_id(),
                                     .size = wire::TerminalSize{80, 24},
                                     .profile = std::move(profile),
                                     .integration_version = std::move(chosen->integration_version)};
  start.owner = MachineOwner{*caller.machine};
  return start;
}

base::Result<std::string, HostError> start_offered_shell(HostCore& core, const ClientEntry& caller,
                                                         const wire::request::StartShell& request) {
  OfferedShellStart start = VELTO_TRY(prepare_offered_shell(core, caller, request));
  // The machine attaches the terminal itself when it wants to see it.
  ShellOwner owner{Owner{std::move(start.owner)}, std::nullopt};
  const SpawnOutcome outcome =
      VELTO_TRY(spawn_shell(core, start.options.terminal_id, start.options.size, start.options.profile,
                            start.integration_dir, std::move(owner)));
  if (std::holds_alternative<ShellRunsAlready>(outcome))
    return HostError{HostErrorCode::spawn_failed, "A shell already runs under a new id"};
  return std::move(start.options.terminal_id);
}

}  // namespace velto::host
