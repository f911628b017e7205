#include "src/sign_ins/git_credential_helper.h"

#include <cstdlib>
#include <istream>
#include <map>
#include <optional>
#include <ostream>
#include <string>

#include "host/base/text.h"
#include "host/local_host.h"
#include "src/host_asks/client.h"
#include "src/sign_ins/credential_answers.h"

namespace velto::sign_ins {
namespace {

// A variable that is set and holds valid UTF-8.
std::optional<std::string> text_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !host::base::is_valid_utf8(value)) return std::nullopt;
  return std::string{value};
}

std::optional<host_asks::CredentialOperation> operation_of(std::string_view text) {
  if (text == "get") return host_asks::CredentialOperation::get;
  if (text == "store") return host_asks::CredentialOperation::store;
  if (text == "erase") return host_asks::CredentialOperation::erase;
  return std::nullopt;
}

// Git's request ends with a blank line, so reading stops there and never
// waits for the end of input; what comes after is not git's. A request that
// runs past the cap is none that git makes: none, and nothing is asked. One
// that cannot be read or is not UTF-8 counts as empty.
std::optional<std::string> read_request(std::istream& in) {
  std::string text;
  size_t line_start = 0;
  for (int c = in.get(); c != std::char_traits<char>::eof(); c = in.get()) {
    if (text.size() == max_git_request_bytes) return std::nullopt;
    text.push_back(static_cast<char>(c));
    if (c != '\n') continue;
    const std::string_view line = std::string_view{text}.substr(line_start);
    if (line == "\n" || line == "\r\n") break;
    line_start = text.size();
  }
  if (in.bad() || !host::base::is_valid_utf8(text)) return std::string{};
  return text;
}

}  // namespace

std::optional<host_asks::CredentialRequest> read_git_request(std::string_view operation,
                                                             std::string_view input) {
  auto op = operation_of(operation);
  if (!op) return std::nullopt;
  std::map<std::string, std::string, std::less<>> values;
  while (!input.empty()) {
    const size_t end = input.find('\n');
    std::string_view line = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view{} : input.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) break;
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    values.insert_or_assign(std::string{line.substr(0, equals)}, std::string{line.substr(equals + 1)});
  }
  auto take = [&](std::string_view key) -> std::optional<std::string> {
    auto found = values.find(key);
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
  return host_asks::CredentialRequest{*op, take("protocol"), take("host"), take("username"),
                                      take("password")};
}

std::optional<GitQuestionRoute> git_question_route(const host_asks::CredentialRequest& request) {
  if (auto session = text_variable("VELTO_RUN_SESSION")) {
    return GitQuestionRoute{host::wire::addressee::PromptSession{*session}, host_asks::run_token_from_env()};
  }
  if (request.operation == host_asks::CredentialOperation::store) return std::nullopt;
  if (request.operation == host_asks::CredentialOperation::erase && !request.password) return std::nullopt;
  for (const char* name : {"VELTO_RUN_TERMINAL", "VELTO_TERMINAL_ID"}) {
    if (auto terminal = text_variable(name); terminal && !terminal->empty())
      return GitQuestionRoute{host::wire::addressee::TerminalOwner{*terminal}, std::nullopt};
  }
  return std::nullopt;
}

std::string git_output_for_answer(std::string_view text) {
  auto answer = host_asks::parse_answer(text);
  if (!answer) return {};
  const auto* credential = std::get_if<host_asks::answer::Credential>(&*answer);
  if (credential == nullptr) return {};
  if (const auto* given = std::get_if<host_asks::reply::Credential>(&credential->reply)) {
    if (!fits_git_line(given->username) || !fits_git_line(given->password)) return {};
    return "username=" + given->username + "\npassword=" + given->password + "\n";
  }
  if (std::holds_alternative<host_asks::reply::Quit>(credential->reply)) return "quit=1\n";
  return {};
}

void git_credential_helper(std::string_view operation, std::istream& in, std::ostream& out,
                           const std::filesystem::path& endpoint, std::chrono::milliseconds limit) {
  const std::optional<std::string> input = read_request(in);
  if (!input) return;
  auto request = read_git_request(operation, *input);
  if (!request) return;
  auto route = git_question_route(*request);
  if (!route) return;
  host_asks::Question question{host_asks::question::Credential{route->token, *request}};
  auto answer = host_asks::reply_bytes_or_none(host::ask_local_host(
      endpoint, route->to, question.serialize(), std::chrono::steady_clock::now() + limit));
  if (!answer) return;
  out << git_output_for_answer(*answer);
  out.flush();
}

void git_credential_helper(std::string_view operation, std::istream& in, std::ostream& out) {
  // Git goes on with its other helpers when this one says nothing; an unknown operation is not even read.
  if (!operation_of(operation)) {
    (void)read_request(in);
    return;
  }
  auto endpoint = host_asks::host_endpoint();
  if (!endpoint) {
    (void)read_request(in);
    return;
  }
  git_credential_helper(operation, in, out, *endpoint, git_helper_limit);
}

}  // namespace velto::sign_ins
