/*
 * Turns the arguments into one prompt, sends it through the local host to a prompt session and
 * prints the reply. The shorter askpass_client looks up the endpoint and the token, then hands
 * both to the longer one, which does the exchange. A step that yields nothing returns
 * askpass_failed before anything reaches `out`, so output starts only once an answer has been
 * unpacked.
 */
#include "src/askpass/askpass.h"

#include <optional>

#include "host/local_host.h"
#include "src/host_asks/client.h"
#include "src/host_asks/messages.h"

namespace velto::askpass {

constexpr int askpass_ok = 0;
constexpr int askpass_failed = 1;

std::string askpass_prompt(std::span<const std::string> args) {
  std::string prompt;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) prompt.push_back(' ');
    prompt.append(args[i]);
  }
  return prompt;
}

int askpass_client(const std::filesystem::path& endpoint, std::string_view session, std::string_view token,
                   std::span<const std::string> args, std::ostream& out) {
  host_asks::Question question{host_asks::question::Prompt{std::string{token}, askpass_prompt(args)}};
  host::wire::Addressee to{host::wire::addressee::PromptSession{std::string{session}}};
  // No deadline: the user may take a while to type.
  auto reply =
      host_asks::reply_bytes_or_none(host::ask_local_host(endpoint, to, question.serialize(), std::nullopt));
  if (!reply) return askpass_failed;
  auto answer = host_asks::parse_answer(*reply);
  if (!answer) return askpass_failed;
  const auto* prompt = std::get_if<host_asks::answer::Prompt>(&*answer);
  if (prompt == nullptr || !prompt->answer) return askpass_failed;
  out << *prompt->answer << '\n';
  out.flush();
  // The flush comes before this test, so a write that fails only when the buffer is emptied, as on
  // a closed pipe, still gives the failing status.
  return out ? askpass_ok : askpass_failed;
}

int askpass_client(std::string_view session, std::span<const std::string> args, std::ostream& out) {
  auto endpoint = host_asks::host_endpoint();
  if (!endpoint) return askpass_failed;
  return askpass_client(*endpoint, session, host_asks::run_token_from_env(), args, out);
}

}  // namespace velto::askpass
