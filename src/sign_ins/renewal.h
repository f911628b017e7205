// Token renewal on demand: the credential of a stored sign-in for git, its access token renewed with the
// refresh-token grant when it runs out within two minutes, and the sign-in signed out when the provider
// refuses the refresh or a token that has run out cannot be renewed. Never on a timer.
//
// Blocks the calling thread (of the blocking pool) for the secret store and the token request.
// `token_for_key` holds the key's lock across the whole sequence; `renew_token` expects its caller to.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <variant>

#include "src/sign_ins/records.h"

namespace velto::sign_ins {

class SignIns;

inline constexpr int64_t renewal_margin_seconds = 120;

struct GitCredential {
  std::string username;
  std::string password;
  bool operator==(const GitCredential&) const = default;
};

namespace renewal {
struct Renewed {
  GitCredential credential;
};
// The provider refused the refresh; the sign-in is signed out.
struct Rejected {};
// A typed sign-in, or one without a refresh token.
struct CannotBeRenewed {};
// Not this time; nothing changed.
struct Failed {};
}  // namespace renewal
using RenewalOutcome =
    std::variant<renewal::Renewed, renewal::Rejected, renewal::CannotBeRenewed, renewal::Failed>;

// The credential for git from the sign-in of the origin (with the requested user's key first); none when
// no stored sign-in answers.
std::optional<GitCredential> token_for_key(SignIns& sign_ins, const std::string& origin,
                                           const std::optional<std::string>& user);

// Renews the token of the key's record. The caller holds the key's lock.
RenewalOutcome renew_token(SignIns& sign_ins, const std::string& key, const SignIn& record);

}  // namespace velto::sign_ins
