// The git configuration file "git-credentials.gitconfig" that the shells' environment includes: it names
// the executable (in its credential helper mode) as git's credential helper for every host, and as the
// only one for each origin with a sign-in made through a provider.
//
// Written whole on every change, under the change lock of the sign-ins; any thread of the blocking pool.
#pragma once

#include <string>
#include <vector>

#include "src/sign_ins/sign_in_status.h"

namespace velto::sign_ins {

class SignIns;

// The file's text for the list of sign-ins.
std::string git_credentials_config_text(const std::vector<SignInStatus>& list);

// Writes the file into the sign-ins' directory; a failure is only logged.
void write_git_credentials_config(SignIns& sign_ins);

}  // namespace velto::sign_ins
