// The token requests of the sign-ins: a form sent to a provider's token endpoint, its answer read as tokens
// or as one of two kinds of failure, and the tokens of a successful answer taken into the store.
//
// Both block the calling thread (a thread of the blocking pool): the request for at most 30 seconds, the
// store for the secret store's calls and the file. The caller of `store_tokens` holds the key's lock.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "host/base/result.h"
#include "src/sign_ins/http_client.h"
#include "src/sign_ins/records.h"
#include "src/sign_ins/token_answer.h"

namespace velto::sign_ins {

class SignIns;

inline constexpr std::chrono::seconds token_request_limit{30};

// Sends the caller's pairs with the provider's client pairs added ("client_id", then "client_secret" when
// the provider has one) to its token address. `cancelled`, when given, ends the exchange early as failed.
host::base::Result<Tokens, TokenError> request_tokens(HttpClient& http, const Provider& provider,
                                                      FormPairs pairs, std::function<bool()> cancelled = {});

// What a stored sign-in gives its caller.
struct StoredTokens {
  std::string origin;
  bool persistent = false;
  std::string username;
  std::string access;
};

// Stores a provider's sign-in under `origin` with the tokens, its expiry worked out from their lifetime;
// none when the store failed.
std::optional<StoredTokens> store_tokens(SignIns& sign_ins, const std::string& origin,
                                         const Provider& provider, const Tokens& tokens);

}  // namespace velto::sign_ins
