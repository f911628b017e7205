/*
 * Finds the stored sign-in that answers for an origin and gives git its credential, trading the
 * refresh token for a new access token when the old one is close to its expiry. `token_for_key`
 * chooses the key, takes its lock, reads the stored credential and, if needed, calls
 * `renew_token`, which makes the request and stores the answer. A renewal that fails still leaves
 * the old token in use while it has time left.
 */
#include "src/sign_ins/renewal.h"

#include "host/base/log.h"
#include "src/sign_ins/origin.h"
#include "src/sign_ins/sign_ins.h"
#include "src/sign_ins/token_requests.h"

namespace velto::sign_ins {
namespace {

auto logger() {
  return host::base::log::target("sign_ins");
}

// The key that answers for the origin and the requested user, or none.
std::optional<std::string> choose_key(SignIns& sign_ins, const std::string& origin,
                                      const std::optional<std::string>& user) {
  if (user) {
    if (auto with_user = origin_with_user(origin, *user); with_user && sign_ins.store().contains(*with_user))
      return with_user;
  }
  auto record = sign_ins.store().record(origin);
  if (!record) return std::nullopt;
  // A typed record under the bare origin answers for its own user name alone, while a provider's
  // record answers whatever name was asked for.
  if (user && !record->provider() && record->username() != *user) return std::nullopt;
  return origin;
}

}  // namespace

RenewalOutcome renew_token(SignIns& sign_ins, const std::string& key, const SignIn& record) {
  const Provider* provider = record.provider();
  if (!provider) return renewal::CannotBeRenewed{};
  SecretLookup refresh = sign_ins.store().read_refresh_token(key);
  // Kept apart from a missing entry: `CannotBeRenewed` makes `token_for_key` sign out a token that
  // has run out, and a keychain that could not be read must not cost the user the sign-in.
  if (auto* failed = std::get_if<secret::Failed>(&refresh)) {
    logger()->warn("{}: keychain read for the renewal failed: {}", key, failed->text);
    return renewal::Failed{};
  }
  if (std::holds_alternative<secret::NoEntry>(refresh)) return renewal::CannotBeRenewed{};
  auto tokens = request_tokens(sign_ins.http(), *provider,
                               {{"grant_type", "refresh_token"},
                                {"refresh_token", std::get<secret::Found>(std::move(refresh)).secret}});
  if (!tokens) {
    const TokenError& error = tokens.error();
    // A refusal is final and ends the sign-in. Other errors leave the record alone, so a later
    // call can try again.
    if (error.kind == TokenError::Kind::rejected) {
      logger()->info("{}: the refresh was rejected ({}); signed out", key, error.text);
      sign_ins.sign_out(key);
      return renewal::Rejected{};
    }
    logger()->warn("{}: the token could not be renewed: {}", key, error.text);
    return renewal::Failed{};
  }
  auto stored = store_tokens(sign_ins, key, *provider, *tokens);
  if (!stored) return renewal::Failed{};
  return renewal::Renewed{GitCredential{stored->username, stored->access}};
}

std::optional<GitCredential> token_for_key(SignIns& sign_ins, const std::string& origin,
                                           const std::optional<std::string>& user) {
  auto key = choose_key(sign_ins, origin, user);
  if (!key) return std::nullopt;
  auto key_lock = sign_ins.key_lock(*key);
  std::scoped_lock lock{*key_lock};
  // Read under the lock, so that a renewal that another caller has just finished is seen. The key
  // was chosen before the lock, and the sign-in may be gone by now.
  auto stored = sign_ins.read_stored_credential(*key);
  if (!stored) return std::nullopt;
  GitCredential credential{stored->record.username(), stored->access_token};
  // With a clock of 1000 and the margin of 120, an expiry of 1121 returns the stored token at
  // once, while 1120 starts a renewal with the old token still valid as the fallback.
  const int64_t now = unix_now();
  const auto expires = stored->record.expires_at;
  // Compared as unsigned numbers, as the clock is: an expiry before the epoch has run out.
  if (!expires || static_cast<uint64_t>(*expires) > static_cast<uint64_t>(now + renewal_margin_seconds))
    return credential;
  const bool still_valid = static_cast<uint64_t>(*expires) > static_cast<uint64_t>(now);
  RenewalOutcome outcome = renew_token(sign_ins, *key, stored->record);
  if (auto* renewed = std::get_if<renewal::Renewed>(&outcome)) return renewed->credential;
  if (std::holds_alternative<renewal::CannotBeRenewed>(outcome)) {
    if (still_valid) return credential;
    logger()->info("{}: the token ran out and cannot be renewed; signed out", *key);
    sign_ins.sign_out(*key);
    return std::nullopt;
  }
  if (std::holds_alternative<renewal::Failed>(outcome) && still_valid) return credential;
  // Also the way out after `Rejected`, even with time left on the old token, as `renew_token` has
  // signed the key out.
  return std::nullopt;
}

}  // namespace velto::sign_ins
