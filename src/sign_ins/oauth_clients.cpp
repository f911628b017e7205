/*
 * Turns the client ids and the secret compiled into the build into plain values, and renders them
 * as the JSON that the page reads.
 */
#include "src/sign_ins/oauth_clients.h"

#include "velto_build_info.h"

namespace velto::sign_ins {
namespace {

nlohmann::ordered_json client_json(const OAuthClient& client) {
  nlohmann::ordered_json json{{"clientId", client.client_id}};
  // GitLab and Codeberg are built with an empty secret below, so their objects hold `clientId`
  // alone; the page sees a missing member, not an empty text.
  if (!client.client_secret.empty()) json["clientSecret"] = client.client_secret;
  return json;
}

}  // namespace

OAuthClients built_oauth_clients() {
  OAuthClients clients;
  clients.github = {std::string{build_info::github_client_id}, std::string{build_info::github_client_secret}};
  clients.gitlab = {std::string{build_info::gitlab_client_id}, {}};
  clients.codeberg = {std::string{build_info::codeberg_client_id}, {}};
  return clients;
}

nlohmann::ordered_json oauth_clients_json(const OAuthClients& clients) {
  return nlohmann::ordered_json{{"github", client_json(clients.github)},
                                {"gitlab", client_json(clients.gitlab)},
                                {"codeberg", client_json(clients.codeberg)}};
}

}  // namespace velto::sign_ins
