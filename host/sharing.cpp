#include "host/sharing.h"

#include <memory>
#include <utility>

namespace velto::host {

namespace {

// Statuses are open to local clients always, to paired machines only while
// somebody shares them.
bool may_see_statuses(const ClientEntry& client, const StatusSharing& sharing) {
  return client.is_local() || sharing.sharing_client != 0;
}

// A paired machine learns whether it sees statuses now, and then gets those it
// sees; a local client only gets them.
void tell_status_follower(HostCore& core, const ClientEntry& follower, bool visible) {
  if (!follower.is_local()) follower.sink->queue_event(wire::event::StatusShared{visible});
  if (!visible) return;
  for (auto& status : statuses_for(core, follower))
    follower.sink->send_program_status(std::move(status), false);
}

}  // namespace

std::optional<wire::ProgramStatus> program_status_of(const Terminal& terminal, const TerminalState& state) {
  if (state.programs.records.empty()) return std::nullopt;
  return build_program_status(terminal.id(), state.programs);
}

void send_status_to_followers(HostCore& core, const wire::ProgramStatus& status, uint64_t except_client) {
  auto sinks = core.status_sharing.with([&](const StatusSharing& sharing) {
    std::vector<std::shared_ptr<ClientSink>> told;
    for (const auto& [id, follower] : sharing.followers)
      if (id != except_client && may_see_statuses(follower, sharing)) told.push_back(follower.sink);
    return told;
  });
  for (const auto& sink : sinks) sink->send_program_status(status, false);
}

void follow_status(HostCore& core, const ClientEntry& caller) {
  const bool visible = core.status_sharing.with([&](StatusSharing& sharing) {
    sharing.followers.insert_or_assign(caller.client_id, caller);
    return may_see_statuses(caller, sharing);
  });
  tell_status_follower(core, caller, visible);
}

std::vector<wire::ProgramStatus> statuses_for(HostCore& core, const ClientEntry& caller) {
  const bool visible = core.status_sharing.with(
      [&](const StatusSharing& sharing) { return may_see_statuses(caller, sharing); });
  // Without sharing, a paired machine still sees the terminals it shows.
  auto terminals = core.sessions.with([&](const SessionTable& table) {
    std::vector<std::shared_ptr<Terminal>> seen;
    for (const auto& [id, entry] : table.terminals)
      if (visible || entry.terminal->attached_client() == caller.client_id) seen.push_back(entry.terminal);
    return seen;
  });
  std::vector<wire::ProgramStatus> statuses;
  for (const auto& terminal : terminals) {
    auto state = terminal->lock();
    if (auto status = program_status_of(*terminal, *state)) statuses.push_back(std::move(*status));
  }
  return statuses;
}

void share_status(HostCore& core, const ClientEntry& caller, bool on) {
  auto told = core.status_sharing.with([&](StatusSharing& sharing) {
    const bool was_shared = sharing.sharing_client != 0;
    sharing.sharing_client = on ? caller.client_id : 0;
    std::vector<ClientEntry> followers;
    if (was_shared != on)
      for (const auto& [id, follower] : sharing.followers) followers.push_back(follower);
    return followers;
  });
  for (const auto& follower : told) tell_status_follower(core, follower, follower.is_local() || on);
}

}  // namespace velto::host
