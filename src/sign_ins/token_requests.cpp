/*
 * Sends a grant to a provider's token endpoint and turns the tokens that come back into a stored
 * sign-in. The two functions share no state: the caller hands the tokens of a successful request
 * to the store step. Transport errors and the endpoint's own refusals reach the caller through one
 * error type.
 */
#include "src/sign_ins/token_requests.h"

#include "src/sign_ins/sign_ins.h"

namespace velto::sign_ins {

host::base::Result<Tokens, TokenError> request_tokens(HttpClient& http, const Provider& provider,
                                                      FormPairs pairs, std::function<bool()> cancelled) {
  pairs.emplace_back("client_id", provider.client_id);
  if (provider.client_secret) pairs.emplace_back("client_secret", *provider.client_secret);
  HttpPost post{provider.token_url,
                std::move(pairs),
                {{"Accept", "application/json"}},
                token_request_limit,
                std::move(cancelled)};
  auto answer = http.post(post);
  // Without an answer the kind is `failed`; `rejected` can come only from reading an answer that
  // arrived.
  if (!answer) return TokenError{TokenError::Kind::failed, std::move(answer).error()};
  return read_token_answer(answer->status, answer->body);
}

std::optional<StoredTokens> store_tokens(SignIns& sign_ins, const std::string& origin,
                                         const Provider& provider, const Tokens& tokens) {
  SignIn record{provider, std::nullopt};
  if (tokens.lifetime) {
    const uint64_t now = static_cast<uint64_t>(unix_now());
    // Unsigned, so that an overflowing sum wraps below `now` and is caught: now 1000 with a
    // lifetime of UINT64_MAX gives 999, and INT64_MAX is stored.
    const uint64_t expires = now + *tokens.lifetime;
    // A lifetime beyond what the record can hold never runs out in practice.
    record.expires_at =
        expires < now || expires > uint64_t(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(expires);
  }
  const bool persistent =
      sign_ins.store().store_sign_in(origin, std::move(record), tokens.access, tokens.refresh);
  return StoredTokens{origin, persistent, provider.username, tokens.access};
}

}  // namespace velto::sign_ins
