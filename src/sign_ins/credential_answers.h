// The application's answers to git's credential questions: from a stored sign-in (its token renewed when it
// runs out), from credentials typed into a window recently, or by asking the window of the command run; and
// git's reports that a credential worked (store: a typed one to remember becomes a sign-in) or was
// rejected (erase: the stored token is renewed or signed out, the window told).
//
// Each question runs as a task of its own on the blocking pool, several at once; the `Typed` mutex is held
// only for list operations, and stored sign-ins are read and changed under their key's lock.
#pragma once

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "src/host_asks/messages.h"
#include "src/questions/run_questions.h"

namespace velto::sign_ins {

class SignIns;
class Typed;

inline constexpr std::chrono::seconds typed_lifetime{3600};
inline constexpr std::chrono::seconds rejected_notice_limit{10};

// Asks the window of a prompt session a run question and waits at most the limit for its answer.
using AskRunQuestion = std::function<questions::RunQuestionOutcome(
    std::string_view session, std::string_view kind, nlohmann::ordered_json payload,
    std::chrono::milliseconds limit)>;

struct CredentialServices {
  SignIns& sign_ins;
  Typed& typed;
  AskRunQuestion ask;
};

// The reply to git's request that came in the prompt session `session` (none for a question to a terminal's
// owner).
host_asks::Reply answer_credential_question(CredentialServices& services,
                                            const host_asks::CredentialRequest& request,
                                            const std::optional<std::string>& session);

// Whether a text can stand in a line of git's credential format.
bool fits_git_line(std::string_view text);

}  // namespace velto::sign_ins
