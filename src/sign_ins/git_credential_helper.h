// The git credential helper mode of the executable ("velto git-credential get|store|erase"): git's request
// on standard input goes as a credential question through this machine's host to the running application,
// and its reply is printed in git's format. It never fails towards git: every failure prints nothing, and
// the process always ends with status 0.
//
// Single-threaded; waits at most an hour for the application's answer.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "host/wire/addressee.h"
#include "src/host_asks/messages.h"

namespace velto::sign_ins {

inline constexpr std::chrono::seconds git_helper_limit{3600};
// The most of git's request the helper reads; git's own are a few lines.
inline constexpr size_t max_git_request_bytes = 64 * 1024;

// Git's request from the helper's input, for the operation; none for an operation other than get, store
// or erase.
std::optional<host_asks::CredentialRequest> read_git_request(std::string_view operation,
                                                             std::string_view input);

// Whom the question goes to, and with which token, from the environment (VELTO_RUN_SESSION with
// VELTO_RUN_TOKEN, else the owner of VELTO_RUN_TERMINAL or VELTO_TERMINAL_ID); none when nothing is to be
// asked.
struct GitQuestionRoute {
  host::wire::Addressee to;
  std::optional<std::string> token;
};
std::optional<GitQuestionRoute> git_question_route(const host_asks::CredentialRequest& request);

// What is printed for git for the answer's text.
std::string git_output_for_answer(std::string_view answer);

// The whole mode with the given input and output.
void git_credential_helper(std::string_view operation, std::istream& in, std::ostream& out);

// The same with the endpoint file given, for tests.
void git_credential_helper(std::string_view operation, std::istream& in, std::ostream& out,
                           const std::filesystem::path& endpoint, std::chrono::milliseconds limit);

}  // namespace velto::sign_ins
