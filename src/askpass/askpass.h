// The askpass helper: a program run for a terminal (ssh, git, sudo -A) asks
// for a password; the prompt goes through this machine's host to the window
// of the prompt session, and the user's answer comes back on standard output.
//
// The calling program sees only the printed answer or a failing status:
// nothing is ever written to standard error. Single-threaded; waits as long
// as the application takes, which answers without text once its own limit has
// passed.
#pragma once

#include <filesystem>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

namespace velto::askpass {

// Asks the prompt made of `args` joined by single blanks of the prompt
// session `session`, with the token from VELTO_RUN_TOKEN and the host from
// VELTO_HOST (else the Velto home). Writes the answer and a line feed to
// `out` and returns 0; returns 1 without output when no host, no answer, an
// unreadable answer or an answer without text came.
int askpass_client(std::string_view session, std::span<const std::string> args, std::ostream& out);

// The same with the endpoint and the token given.
int askpass_client(const std::filesystem::path& endpoint, std::string_view session, std::string_view token,
                   std::span<const std::string> args, std::ostream& out);

// The prompt text: the arguments joined by single blanks.
std::string askpass_prompt(std::span<const std::string> args);

}  // namespace velto::askpass
