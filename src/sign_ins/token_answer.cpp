/*
 * Turns a token endpoint's HTTP status and body into tokens or a typed error.
 * `read_token_response` parses strictly and gives nothing for a body it cannot rely on;
 * `read_token_answer` then looks for an access token first, for a refusal by the provider second,
 * and treats the rest as a failure.
 */
#include "src/sign_ins/token_answer.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <set>
#include <vector>

namespace velto::sign_ins {
namespace {

struct TokenResponse {
  std::optional<std::string> access_token;
  std::optional<std::string> refresh_token;
  std::optional<uint64_t> expires_in;
  std::optional<std::string> error;
  std::optional<std::string> error_description;
};

std::optional<TokenResponse> read_token_response(std::string_view body) {
  // A key that comes twice in one object makes the answer unreadable: which of the two counts is no guess
  // to make about a token.
  bool duplicate = false;
  // One set of keys for each object still open, innermost last. `{"a":{"x":1},"x":2}` passes, as
  // each `x` is in its own object, while `{"x":1,"x":2}` is caught; the parser alone would accept
  // it silently.
  std::vector<std::set<std::string>> open;
  auto watch_keys = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    using Event = nlohmann::json::parse_event_t;
    if (event == Event::object_start) open.emplace_back();
    if (event == Event::object_end && !open.empty()) open.pop_back();
    if (event == Event::key && !open.empty() && !open.back().insert(parsed.get<std::string>()).second)
      duplicate = true;
    // True keeps the parsed element; false would drop it from the result.
    return true;
  };
  nlohmann::json value;
  try {
    value = nlohmann::json::parse(body, watch_keys);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  if (!value.is_object() || duplicate) return std::nullopt;
  TokenResponse response;
  // False only for a value of the wrong type. A missing key and a JSON null both leave the slot
  // empty.
  auto text = [&](const char* key, std::optional<std::string>& slot) {
    auto found = value.find(key);
    if (found == value.end() || found->is_null()) return true;
    if (!found->is_string()) return false;
    slot = found->get<std::string>();
    return true;
  };
  if (!text("access_token", response.access_token) || !text("refresh_token", response.refresh_token) ||
      !text("error", response.error) || !text("error_description", response.error_description))
    return std::nullopt;
  if (auto found = value.find("expires_in"); found != value.end() && !found->is_null()) {
    // Accepts 3600 but not -1, 3600.0 or the string "3600"; one of those makes the whole answer
    // unreadable. The sign is checked before the conversion to unsigned, where -1 would turn into
    // a huge lifetime.
    if (!found->is_number_unsigned() && !(found->is_number_integer() && found->get<int64_t>() >= 0))
      return std::nullopt;
    response.expires_in = found->get<uint64_t>();
  }
  return response;
}

TokenError failed(std::string text) {
  return TokenError{TokenError::Kind::failed, std::move(text)};
}

}  // namespace

host::base::Result<Tokens, TokenError> read_token_answer(long status, std::string_view body) {
  auto response = read_token_response(body);
  if (!response)
    return failed(fmt::format("the token endpoint answered {} with something that is not JSON", status));
  // An access token decides the result whatever the status is; an empty one counts as missing.
  if (response->access_token && !response->access_token->empty()) {
    Tokens tokens{*response->access_token, std::nullopt, response->expires_in};
    if (response->refresh_token && !response->refresh_token->empty())
      tokens.refresh = response->refresh_token;
    return tokens;
  }
  // Status 200 is included because some providers report OAuth errors with it. An `error` that
  // comes with 503 falls through to `failed`, so a server's trouble is not taken for a refusal.
  if (response->error && (status == 200 || status == 400 || status == 401)) {
    return TokenError{TokenError::Kind::rejected, response->error_description.value_or(*response->error)};
  }
  return failed(fmt::format("the token endpoint answered {}", status));
}

}  // namespace velto::sign_ins
