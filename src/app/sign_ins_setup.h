// The application's sign-ins: `SignIns` made at set-up over the desktop's secret store, libcurl and the
// desktop's browser, with the listener that tells every window "sign-ins-changed", and the answerer that
// the question dispatch hands git's credential questions to.
//
// Main thread at set-up; what it returns is used from the blocking pool.
#pragma once

#include <memory>

#include "src/commands/question_answerers.h"
#include "src/host_links/app_handle.h"
#include "src/sign_ins/sign_ins.h"
#include "src/sign_ins/typed.h"

namespace velto::commands {
class questions::RunQuestions;
}

namespace velto::app {

// Reads "sign-ins.json", writes git's configuration once and installs the change listener.
std::shared_ptr<sign_ins::SignIns> make_sign_ins(std::shared_ptr<host_links::AppHandle> windows);

// The credential answers of the sign-ins, asking run questions of the windows through `windows`.
commands::CredentialAnswerer credential_answerer(std::shared_ptr<sign_ins::SignIns> sign_ins,
                                                 std::shared_ptr<sign_ins::Typed> typed,
                                                 std::shared_ptr<host_links::AppHandle> windows,
                                                 std::shared_ptr<questions::RunQuestions> run_questions);

}  // namespace velto::app
