// SignInStatus: what the web interface is told of one sign-in (the list that
// `sign_ins_list` returns and "sign-ins-changed" carries). Plain data.
#pragma once

#include <optional>
#include <string>

namespace velto::sign_ins {

struct SignInStatus {
  std::string origin;
  std::optional<std::string> username;
  bool persistent = false;
  bool operator==(const SignInStatus&) const = default;
};

}  // namespace velto::sign_ins
