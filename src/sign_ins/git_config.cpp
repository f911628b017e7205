#include "src/sign_ins/git_config.h"

#include <fmt/format.h>

#include "host/base/atomic_file.h"
#include "host/base/log.h"
#include "src/sign_ins/git_credential_env.h"
#include "src/sign_ins/sign_ins.h"

namespace velto::sign_ins {
namespace {

constexpr std::string_view header =
    "# Written by Velto; changes are overwritten. See ARCHITECTURE.md, \"Anmeldungen\".\n[credential]\n";
// Git runs the value through the shell, which puts the executable's path in place of the variable.
constexpr std::string_view helper_line = "\thelper = \"!\\\"$VELTO_GIT_CREDENTIAL\\\" git-credential\"\n";

}  // namespace

std::string git_credentials_config_text(const std::vector<SignInStatus>& list) {
  std::string text{header};
  text += helper_line;
  for (const SignInStatus& status : list) {
    // A typed sign-in answers beside the user's own helpers; a provider's sign-in is the only answer there.
    if (status.username) continue;
    text += fmt::format("[credential \"{}\"]\n\thelper =\n", status.origin);
    text += helper_line;
  }
  return text;
}

void write_git_credentials_config(SignIns& sign_ins) {
  const std::string text = git_credentials_config_text(sign_ins.store().list());
  if (auto written = host::base::write_file_atomically(sign_ins.dir() / git_credentials_file_name, text);
      !written) {
    host::base::log::target("sign_ins")->error("cannot write git's config file: {}", written.error().text());
  }
}

}  // namespace velto::sign_ins
