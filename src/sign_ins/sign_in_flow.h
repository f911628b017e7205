// The interactive sign-in to a git hosting service: the OAuth authorization-code flow with PKCE (S256) for a
// native application with a loopback redirect. The provider's page opens in the desktop's browser, the
// loopback listener takes the browser's redirect, the code is traded for tokens, and the sign-in is stored
// under its origin. At most one sign-in per origin is under way: a newer one takes over, and a cancel ends
// the one that waits.
//
// `sign_in` blocks its thread (one of the blocking pool) for the whole attempt, at most the wait limit for
// the browser plus the token request, and serves the listener's connections on that same thread;
// `cancel_sign_in` only takes the table's lock.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "host/base/result.h"
#include "src/sign_ins/records.h"
#include "src/sign_ins/sign_in_status.h"

namespace velto::sign_ins {

class SignIns;

inline constexpr std::chrono::seconds browser_wait_limit{600};

// The sign-in for `origin` through `provider`; its status (no user name, whether its secrets are in the
// secret store), or the sentence that says why there is none.
host::base::Result<SignInStatus, std::string> sign_in(
    SignIns& sign_ins, std::string_view origin, const Provider& provider,
    std::chrono::milliseconds wait_limit = browser_wait_limit);

// Ends the sign-in under way for the origin, when there is one.
void cancel_sign_in(SignIns& sign_ins, std::string_view origin);

// The provider's authorization address with the sign-in's query pairs appended; none when the address
// does not parse.
std::optional<std::string> authorize_address(const Provider& provider, std::string_view redirect_uri,
                                             std::string_view state, std::string_view challenge);

// Base64url without padding of the bytes.
std::string base64url(std::string_view bytes);

}  // namespace velto::sign_ins
