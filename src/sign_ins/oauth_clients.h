// The OAuth clients that the browser sign-ins present to each git hosting service. The page describes the
// services (their addresses and scopes); the clients are the deployer's, registered with each service and
// given to the build (VELTO_GITHUB_CLIENT_ID and the others). A service without a client id keeps its browser
// sign-in off: the sign-in refuses to start.
//
// Plain data; any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace velto::sign_ins {

struct OAuthClient {
  std::string client_id;
  // Only for a service that requires one (GitHub); empty otherwise.
  std::string client_secret;
};

struct OAuthClients {
  OAuthClient github;
  OAuthClient gitlab;
  OAuthClient codeberg;
};

// What this build was given.
OAuthClients built_oauth_clients();

// {"github": {"clientId", "clientSecret"?}, "gitlab": {...}, "codeberg": {...}}: the answer of the command
// `sign_ins_oauth_clients`, from which the page fills in its providers. An empty secret is left out.
nlohmann::ordered_json oauth_clients_json(const OAuthClients& clients);

}  // namespace velto::sign_ins
