#include "src/host_asks/client.h"

#include <cstdlib>
#include <string_view>

#include "host/base/text.h"
#include "host/wire/json_writer.h"

namespace velto::host_asks {
namespace {

// A variable that is set and holds valid UTF-8.
std::optional<std::string> text_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  std::string_view text{value};
  if (!host::base::is_valid_utf8(text)) return std::nullopt;
  return std::string{text};
}

}  // namespace

host::base::Result<std::filesystem::path, std::string> host_endpoint() {
  if (auto set = text_variable("VELTO_HOST"); set && !set->empty()) return std::filesystem::path{*set};
  auto home = host::velto_home_dir(false);
  if (!home) return std::move(home).error();
  return *home / host::endpoint_file_name;
}

std::optional<std::string> terminal_id_from_env() {
  auto id = text_variable("VELTO_TERMINAL_ID");
  if (!id || id->empty()) return std::nullopt;
  return id;
}

std::string run_token_from_env() {
  return text_variable("VELTO_RUN_TOKEN").value_or(std::string{});
}

AskOutcome ask_running_app(const std::filesystem::path& endpoint,
                           const std::optional<std::string>& terminal_id, const Question& question,
                           std::chrono::seconds limit) {
  host::wire::Addressee to = terminal_id
                                 ? host::wire::Addressee{host::wire::addressee::Terminal{*terminal_id}}
                                 : host::wire::Addressee{host::wire::addressee::ThisMachine{}};
  const std::string text = question.serialize();
  const host::Deadline deadline = std::chrono::steady_clock::now() + limit;
  auto reply = host::ask_local_host(endpoint, to, text, deadline);
  if (!reply) return ask_outcome::HostFailed{std::move(reply).error()};
  auto answer = parse_answer(*reply);
  if (!answer) return ask_outcome::Unreadable{};
  return ask_outcome::Answered{std::move(*answer)};
}

std::optional<std::string> reply_bytes_or_none(host::base::Result<std::string, host::LocalHostError> result) {
  if (!result) return std::nullopt;
  return std::move(result).value();
}

}  // namespace velto::host_asks
