// The asking half of relayed questions: where this machine's host is, what the
// environment of a terminal tells a helper, and one question put to the
// running application through the host.
//
// Every exchange opens a connection of its own (dial, hello, one `ask`, one
// reply, close) and keeps nothing afterwards. Calls block the calling thread
// and share no state, so several threads may ask at once.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "host/base/result.h"
#include "host/local_host.h"
#include "src/host_asks/messages.h"

namespace velto::host_asks {

// The endpoint file of this machine's host: VELTO_HOST when it is set, valid
// UTF-8 and not empty, else "host.json" in the Velto home (never the
// development home). The error is the home directory's.
host::base::Result<std::filesystem::path, std::string> host_endpoint();

// VELTO_TERMINAL_ID; none when unset, empty or not valid UTF-8.
std::optional<std::string> terminal_id_from_env();

// VELTO_RUN_TOKEN; the empty text when unset or not valid UTF-8.
std::string run_token_from_env();

// What came of one exchange.
namespace ask_outcome {
struct Answered {
  Answer answer;
};
// An answer came but does not read as an Answer.
struct Unreadable {};
struct HostFailed {
  host::LocalHostError error;
};
}  // namespace ask_outcome

using AskOutcome = std::variant<ask_outcome::Answered, ask_outcome::Unreadable, ask_outcome::HostFailed>;

// Asks the application that shows `terminal_id` (without one: any application
// of this machine) and waits at most `limit` for the answer.
AskOutcome ask_running_app(const std::filesystem::path& endpoint,
                           const std::optional<std::string>& terminal_id, const Question& question,
                           std::chrono::seconds limit);

// The answer's JSON text, or none when the exchange failed.
std::optional<std::string> reply_bytes_or_none(host::base::Result<std::string, host::LocalHostError> result);

}  // namespace velto::host_asks
