// The host commands of the windows: the shells and sessions of a host,
// starting and ending shells there, the profiles and the status sharing this
// machine offers paired machines, the shell-integration files, the program
// statuses of every connected host and the connections to paired machines.
//
// Each function is the body of one command with its arguments read; they
// block until their host answers (host_program_statuses at most 2 seconds),
// so the dispatcher runs them on the blocking pool, except
// `host_connections`, which only reads the host state.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/wire/requests.h"
#include "host/wire/spawn_options.h"
#include "src/commands/pty.h"
#include "src/host_links/host_state.h"

namespace velto::commands {

// The shells installed on this machine; the user's login shell among them has "login_shell": true.
JsonResult list_shells(host_links::HostState& hosts);
// The account's login shell: its entry in the user database, else $SHELL; empty when neither names one.
std::string account_login_shell();
// Marks with "login_shell" the first listed shell that is the same file as `login` (/bin/zsh is
// /usr/bin/zsh where /bin links to /usr/bin).
void mark_login_shell(nlohmann::ordered_json& shells, const std::string& login);
// The host's sessions, each with "shownInThisWindow".
JsonResult host_sessions(host_links::HostState& hosts, std::string_view window, const OptionalHost& host);
JsonResult host_session(host_links::HostState& hosts, std::string_view window, const OptionalHost& host,
                        const std::string& terminal_id);
// Kills the terminal; the window that showed it learns it as killed.
JsonResult host_kill_session(host_links::HostState& hosts, const OptionalHost& host,
                             const std::string& terminal_id);
JsonResult host_offer_profiles(host_links::HostState& hosts, std::vector<host::wire::OfferedProfile> profiles,
                               std::optional<std::string> default_profile,
                               const std::filesystem::path& sign_ins_dir);
JsonResult host_share_status(host_links::HostState& hosts, bool on);
// The program statuses of every connected host that the calling window may
// see; a host that errs or stays silent for 2 seconds is left out.
JsonResult host_program_statuses(host_links::HostState& hosts, std::string_view window);
// A new shell of a profile that the host's machine offers; its terminal id.
JsonResult host_start_shell(host_links::HostState& hosts, const OptionalHost& host,
                            std::optional<std::string> profile, std::optional<std::string> working_dir);
JsonResult host_disconnect(host_links::HostState& hosts, std::string_view machine);
JsonResult host_install_shell_integration(host_links::HostState& hosts, std::string version,
                                          std::vector<host::wire::IntegrationFile> files);
// Machine id to its RemoteState, for the machines connecting or connected.
nlohmann::ordered_json host_connections(const host_links::HostState& hosts);

}  // namespace velto::commands
