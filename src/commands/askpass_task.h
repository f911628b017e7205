// The application's side of the askpass helper: a prompt that a program of a command run asks (a password
// for ssh or git) is shown in the window of the run's prompt session, and what the user typed is the answer.
//
// Runs on a question task's thread and blocks it until the window answers, the prompt's limit passes or the
// run ends.
#pragma once

#include <string_view>

#include "src/host_asks/messages.h"
#include "src/host_links/app_handle.h"
#include "src/questions/run_questions.h"

namespace velto::commands {

// The answer to a prompt of `session_id` that carries `token`: the typed text, or none when the token does
// not match, the window did not answer in time, answered anything but a text, or could not be asked.
host_asks::Answer askpass_future(host_links::AppHandle& app, questions::RunQuestions& questions,
                                 std::string_view session_id, std::string_view token,
                                 std::string_view prompt);

}  // namespace velto::commands
