/*
 * Asks hosts about their shells, sessions and program statuses, has them start or end shells, and
 * combines their answers with what this application knows of its own terminals. The bodies at the
 * end read the parameters and pass the work to the functions above, mostly through `blocking`.
 * Those send a wire request, check the kind of the response and convert it to JSON for the window;
 * an absent host stands for this machine's. The shared state is the pair of route tables, which
 * tell the window of a terminal and are reached through `with`.
 */
#include "src/commands/hosts.h"

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/wire/requests.h"
#include "src/app/command_call.h"
#include "src/app/paired_hosts.h"
#include "src/commands/bodies.h"
#include "src/commands/host_bodies.h"
#include "src/host_links/host_events.h"
#include "src/host_links/remote_connect.h"
#include "src/host_links/routing.h"
#include "src/host_links/wire_json.h"
#include "src/pairing/service.h"

namespace velto::commands {

namespace wire = host::wire;
using host_links::CommandError;
using host_links::HostState;

namespace {

// The wait for one host. The hosts are asked side by side, so three silent ones cost about 2
// seconds together, not 6.
constexpr std::chrono::seconds statuses_limit{2};

// JSON null, the answer of a command whose success has nothing to tell.
JsonResult resolved() {
  return nlohmann::ordered_json(nullptr);
}

// A host's session with whether the calling window shows it.
nlohmann::ordered_json session_entry(const HostState& hosts, std::string_view window,
                                     const wire::SessionInfo& session) {
  nlohmann::ordered_json entry = host_links::to_window_json(session);
  const bool this_client = std::holds_alternative<wire::attached::ThisClient>(session.attached);
  // Both conditions are needed: the host knows which client has the session, but the window is
  // known from the routes alone. A session of this client that is routed to window "b" gives false
  // when window "a" asks.
  entry["shownInThisWindow"] = this_client && hosts.shared()->tables.routes.with([&](const auto& routes) {
    auto route = routes.find(session.terminal_id);
    return route != routes.end() && route->second.window == window;
  });
  return entry;
}

// The window that sees the status of a terminal of this machine: the owner of
// its route, else the window it was taken over from.
std::optional<std::string> window_label_for_terminal(const HostState& hosts, const std::string& terminal_id) {
  // The labels are returned as copies, since a reference into a table must not be used after
  // `with` has returned. A terminal found in both tables gets the owner of its route.
  const host_links::RouteTables& tables = hosts.shared()->tables;
  auto owner = tables.routes.with([&](const auto& routes) -> std::optional<std::string> {
    auto route = routes.find(terminal_id);
    if (route == routes.end()) return std::nullopt;
    return route->second.window;
  });
  if (owner) return owner;
  return tables.taken_over.with([&](const auto& taken) -> std::optional<std::string> {
    auto found = taken.find(terminal_id);
    if (found == taken.end()) return std::nullopt;
    return found->second;
  });
}

// One host's statuses, or none when it erred, answered otherwise or stayed
// silent until the deadline.
std::optional<std::vector<wire::ProgramStatus>> statuses_of(const host_links::HostConnectionPtr& connection) {
  auto pending = connection->send_request(wire::Request{wire::request::Statuses{}});
  if (!pending) return std::nullopt;
  bool timed_out = false;
  // The deadline is a point on the steady clock, so a change of the system time neither shortens
  // nor prolongs the wait.
  auto reply = pending->slot.wait_until(std::chrono::steady_clock::now() + statuses_limit, timed_out);
  if (timed_out) {
    // A late reply then finds no slot and is dropped by the reader.
    connection->forget_reply(pending->id);
    return std::nullopt;
  }
  if (!reply || !reply->ok()) return std::nullopt;
  auto* statuses = std::get_if<wire::response::Statuses>(&std::get<0>(*reply));
  if (!statuses) return std::nullopt;
  return std::move(statuses->statuses);
}

}  // namespace

// Prefers the password database to SHELL, which the starting program may have set to something
// else. `getpwuid_r` returns 0 even when there is no entry, hence the separate test of `found`.
// The entry's strings lie in `buffer`, so the shell is copied into the returned string before the
// buffer goes. An entry too long for the buffer counts as none and leads to SHELL; without that
// either, the result is empty.
std::string account_login_shell() {
  passwd entry{};
  passwd* found = nullptr;
  char buffer[4096];
  if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_shell &&
      found->pw_shell[0] != '\0')
    return found->pw_shell;
  const char* variable = std::getenv("SHELL");
  return variable ? std::string{variable} : std::string{};
}

// Adds the mark to the first matching shell and leaves the others without the key, so a reader
// must take a missing "login_shell" as false. An empty `login` or a value that is not an array
// changes nothing.
void mark_login_shell(nlohmann::ordered_json& shells, const std::string& login) {
  if (login.empty() || !shells.is_array()) return;
  for (auto& shell : shells) {
    const auto path = shell.find("path");
    if (path == shell.end() || !path->is_string()) continue;
    std::error_code error;
    // Compares the files, not the texts: where /bin is a link to /usr/bin, "/bin/zsh" matches
    // "/usr/bin/zsh". With the error code, a path that does not exist is passed over instead of
    // throwing.
    if (!std::filesystem::equivalent(path->get<std::string>(), login, error) || error) continue;
    shell["login_shell"] = true;
    return;
  }
}

JsonResult list_shells(HostState& hosts) {
  auto response =
      VELTO_TRY(host_links::ask_host(hosts, std::nullopt, wire::Request{wire::request::ListShells{}}));
  auto shells = VELTO_TRY(host_links::expect_response<wire::response::Shells>(std::move(response)));
  // The shells are this machine's, as is the account: the window preselects the user's own shell.
  nlohmann::ordered_json listed = host_links::to_window_json(shells.shells);
  mark_login_shell(listed, account_login_shell());
  return listed;
}

JsonResult host_sessions(HostState& hosts, std::string_view window, const OptionalHost& host) {
  auto response = VELTO_TRY(host_links::ask_host(hosts, host, wire::Request{wire::request::ListSessions{}}));
  auto sessions = VELTO_TRY(host_links::expect_response<wire::response::Sessions>(std::move(response)));
  nlohmann::ordered_json entries = nlohmann::ordered_json::array();
  // The sessions of other windows and other clients are listed too; `window` decides the flag in
  // the entry, not whether there is one.
  for (const auto& session : sessions.sessions) entries.push_back(session_entry(hosts, window, session));
  return entries;
}

JsonResult host_session(HostState& hosts, std::string_view window, const OptionalHost& host,
                        const std::string& terminal_id) {
  auto response =
      VELTO_TRY(host_links::ask_host(hosts, host, wire::Request{wire::request::GetSession{terminal_id}}));
  auto session = VELTO_TRY(host_links::expect_response<wire::response::Session>(std::move(response)));
  return session_entry(hosts, window, session.session);
}

// Ends a session and clears this application's traces of it. The clearing also runs when the host
// no longer knows the session, but that error is still returned at the end, so the caller can see
// a failure although the route has gone.
JsonResult host_kill_session(HostState& hosts, const OptionalHost& host, const std::string& terminal_id) {
  auto answer = host_links::ask_host(hosts, host, wire::Request{wire::request::PtyKill{terminal_id}});
  // With any other error the session may still be running, so its route must stay.
  if (!answer && !answer.error().is(wire::HostErrorCode::session_not_found)) return std::move(answer).error();

  // Killed, or already gone there: a route of it on that host is stale.
  host_links::RouteTables& tables = hosts.shared()->tables;
  // Finding, checking and erasing happen within one `with`, so the route cannot change between
  // them. A route with the same terminal id on a different host is left alone.
  auto removed = tables.routes.with([&](auto& routes) -> std::optional<host_links::TerminalRoute> {
    auto route = routes.find(terminal_id);
    if (route == routes.end() || route->second.host != host) return std::nullopt;
    // Taken inside the `with` of the routes; code that needs both tables at once should nest them
    // in this same order.
    tables.taken_over.with([&](auto& taken) { taken.erase(terminal_id); });
    // Moved out before the erasure destroys it: the stream and the window are needed below.
    host_links::TerminalRoute gone = std::move(route->second);
    routes.erase(route);
    return gone;
  });
  // Done after the tables have been let go, so neither call runs inside their `with`. Without a
  // route here there is no window to tell.
  if (removed) {
    hosts.forget_terminal(removed->stream);
    host_links::emit_pty_exit(hosts.app(), removed->window, terminal_id,
                              host_links::TerminalExit::killed_by_another_client());
  }
  if (!answer) return std::move(answer).error();
  return resolved();
}

JsonResult host_offer_profiles(HostState& hosts, std::vector<wire::OfferedProfile> profiles,
                               std::optional<std::string> default_profile,
                               const std::filesystem::path& sign_ins_dir) {
  // The settings are added to the profiles before these are moved into the request, so the host
  // gets them already complete.
  for (auto& offered : profiles) add_git_credential_env(offered.profile, sign_ins_dir);
  VELTO_TRY(host_links::ask_host(
      hosts, std::nullopt,
      wire::Request{wire::request::OfferProfiles{std::move(profiles), std::move(default_profile)}}));
  return resolved();
}

JsonResult host_share_status(HostState& hosts, bool on) {
  VELTO_TRY(host_links::ask_host(hosts, std::nullopt, wire::Request{wire::request::ShareStatus{on}}));
  return resolved();
}

JsonResult host_program_statuses(HostState& hosts, std::string_view window) {
  const auto connected = hosts.connected_hosts();
  // Sized in advance: each asker writes its own element and the vector never grows, so the threads
  // need no lock.
  std::vector<std::optional<std::vector<wire::ProgramStatus>>> answers(connected.size());
  {
    // The inner block matters: the destructors of the `jthread`s join them at its end, and until
    // then `answers` must not be read.
    std::vector<std::jthread> askers;
    askers.reserve(connected.size());
    for (size_t i = 0; i < connected.size(); ++i) {
      // `i` is captured by value because the loop changes it while the threads run; the references
      // stay valid because of the join.
      askers.emplace_back([&, i] { answers[i] = statuses_of(connected[i].connection); });
    }
  }  // every asker has finished here

  nlohmann::ordered_json messages = nlohmann::ordered_json::array();
  for (size_t i = 0; i < connected.size(); ++i) {
    // A host without an answer is left out, and the statuses of the others are still returned.
    if (!answers[i]) continue;
    const auto& host = connected[i].host;
    for (const auto& status : *answers[i]) {
      // The filter applies to this machine's terminals. When window "a" asks, a local terminal
      // routed to "b" is skipped, as is one that neither table knows, while the statuses of a
      // paired machine pass for any window.
      if (!host && window_label_for_terminal(hosts, status.terminal_id) != window) continue;
      messages.push_back(host_links::program_status_message(status, host, false));
    }
  }
  return messages;
}

JsonResult host_start_shell(HostState& hosts, const OptionalHost& host, std::optional<std::string> profile,
                            std::optional<std::string> working_dir) {
  auto response = VELTO_TRY(host_links::ask_host(
      hosts, host, wire::Request{wire::request::StartShell{std::move(profile), std::move(working_dir)}}));
  auto started = VELTO_TRY(host_links::expect_response<wire::response::Started>(std::move(response)));
  // The answer is the new terminal's id as a plain JSON string, not an object.
  return nlohmann::ordered_json(started.terminal_id);
}

JsonResult host_disconnect(HostState& hosts, std::string_view machine) {
  host_links::disconnect_host(hosts, machine);
  return resolved();
}

JsonResult host_install_shell_integration(HostState& hosts, std::string version,
                                          std::vector<wire::IntegrationFile> files) {
  VELTO_TRY(host_links::ask_host(
      hosts, std::nullopt,
      wire::Request{wire::request::InstallShellIntegration{std::move(version), std::move(files)}}));
  return resolved();
}

nlohmann::ordered_json host_connections(const HostState& hosts) {
  return hosts.with_paired_machines([](const host_links::PairedMachines& machines) {
    // Starts as an object, so that with no paired machines the window gets {} and not null.
    nlohmann::ordered_json states = nlohmann::ordered_json::object();
    for (const auto& [machine, entry] : machines) {
      // A machine for which `summarize` gives nothing has no key in the answer.
      if (auto state = host_links::summarize(entry)) states[machine] = state->to_json();
    }
    return states;
  });
}

}  // namespace velto::commands

// The bodies of the host commands, which wait for a host on the blocking pool but for
// `host_connections`, which only reads the host state.

namespace velto::app::bodies {
namespace {

using host_links::HostState;
using nlohmann::ordered_json;

}  // namespace

CommandResult list_shells(CommandCall& call) {
  auto state = VELTO_TRY(call.state<HostState>("state"));
  return blocking(call, std::move(state), [](HostState& hosts) { return commands::list_shells(hosts); });
}

CommandResult host_connections(CommandCall& call) {
  auto state = VELTO_TRY(call.state<HostState>("state"));
  return commands::host_connections(*state);
}

CommandResult host_sessions(CommandCall& call) {
  auto state = VELTO_TRY(call.state<HostState>("state"));
  std::string window = VELTO_TRY(call.window());
  auto host = VELTO_TRY(call.optional_text("host"));
  // The closure copies the strings, since it runs on the pool and must not refer to the locals of
  // this body. The bodies below do the same.
  return blocking(call, std::move(state),
                  [=](HostState& hosts) { return commands::host_sessions(hosts, window, host); });
}

CommandResult host_session(CommandCall& call) {
  auto state = VELTO_TRY(call.state<HostState>("state"));
  std::string window = VELTO_TRY(call.window());
  auto host = VELTO_TRY(call.optional_text("host"));
  std::string terminal = VELTO_TRY(call.text("terminalId"));
  return blocking(call, std::move(state),
                  [=](HostState& hosts) { return commands::host_session(hosts, window, host, terminal); });
}

CommandResult host_kill_session(CommandCall& call) {
  auto state = VELTO_TRY(call.state<HostState>("state"));
  auto host = VELTO_TRY(call.optional_text("host"));
  std::string terminal = VELTO_TRY(call.text("terminalId"));
  return blocking(call, std::move(state),
                  [=](HostState& hosts) { return commands::host_kill_session(hosts, host, terminal); });
}

CommandResult host_offer_profiles(CommandCall& call) {
  auto state = VELTO_TRY(call.state<HostState>("state"));
  // The whole list is decoded before the host is asked, so one malformed record rejects the call
  // and no profile is offered.
  auto profiles = VELTO_TRY(call.record("profiles", decode_record<std::vector<host::wire::OfferedProfile>>));
  auto default_profile = VELTO_TRY(call.optional_text("default"));
  // The directory is worked out here, while `call` is at hand, and the closure carries the path
  // alone. It is `mutable` so that the profiles can be moved into the request.
  return blocking(
      call, std::move(state),
      [profiles = std::move(profiles), default_profile, dir = sign_ins_dir(call)](HostState& hosts) mutable {
        return commands::host_offer_profiles(hosts, std::move(profiles), default_profile, dir);
      });
}

CommandResult host_share_status(CommandCall& call) {
  auto state = VELTO_TRY(call.state<HostState>("state"));
  const bool on = VELTO_TRY(call.boolean("on"));
  return blocking(call, std::move(state),
                  [=](HostState& hosts) { return commands::host_share_status(hosts, on); });
}

CommandResult host_program_statuses(CommandCall& call) {
  auto state = VELTO_TRY(call.state<HostState>("state"));
  std::string window = VELTO_TRY(call.window());
  return blocking(call, std::move(state),
                  [=](HostState& hosts) { return commands::host_program_statuses(hosts, window); });
}

CommandResult host_start_shell(CommandCall& call) {
  auto state = VELTO_TRY(call.state<HostState>("state"));
  auto host = VELTO_TRY(call.optional_text("host"));
  auto profile = VELTO_TRY(call.optional_text("profile"));
  auto working_dir = VELTO_TRY(call.optional_text("workingDir"));
  return blocking(call, std::move(state), [=](HostState& hosts) {
    return commands::host_start_shell(hosts, host, profile, working_dir);
  });
}

// Dialling a paired machine goes through the pairing service's endpoint; without a service (this machine's
// host could not be opened) there is no endpoint to dial from.
CommandResult host_connect(CommandCall& call) {
  auto pairing_state = VELTO_TRY(call.state<pairing::PairingState>("pairing"));
  auto state = VELTO_TRY(call.state<HostState>("state"));
  std::string id = VELTO_TRY(call.text("id"));
  auto service = pairing_state->service();
  // Answered at once, without the blocking pool, as there is nothing to wait for.
  if (!service) return from_host_result(pairing::no_service_error());
  // The return type is spelled out because the closure returns either the error of the connection
  // or a JSON object, which are different types.
  return blocking(
      call, std::move(state),
      [service = std::move(service), id = std::move(id)](HostState& hosts) -> commands::JsonResult {
        // Held in a local so that it lasts for the whole of the connecting, which uses it by
        // reference.
        auto access = pairing_access(service);
        auto info = VELTO_TRY(host_links::connect_remote_host(hosts, *access, id));
        return ordered_json{{"os", info.os}};
      });
}

CommandResult host_disconnect(CommandCall& call) {
  auto state = VELTO_TRY(call.state<HostState>("state"));
  std::string machine = VELTO_TRY(call.text("id"));
  return blocking(call, std::move(state),
                  [=](HostState& hosts) { return commands::host_disconnect(hosts, machine); });
}

CommandResult host_install_shell_integration(CommandCall& call) {
  auto state = VELTO_TRY(call.state<HostState>("state"));
  std::string version = VELTO_TRY(call.text("version"));
  auto files = VELTO_TRY(call.record("files", decode_record<std::vector<host::wire::IntegrationFile>>));
  // `mutable` allows the files to be moved through to the request; with a const closure the moves
  // would silently become copies.
  return blocking(call, std::move(state),
                  [version = std::move(version), files = std::move(files)](HostState& hosts) mutable {
                    return commands::host_install_shell_integration(hosts, std::move(version),
                                                                    std::move(files));
                  });
}

}  // namespace velto::app::bodies
