/*
 * Converts sign-in records between memory and JSON text. Reading parses the whole text and passes
 * each member's value to `sign_in_from_json`, which accepts a provider or else a typed user name;
 * writing picks the form from the alternative that the record holds. Failures come back as text,
 * and the first bad record ends the read, so a caller gets all the records or none.
 */
#include "src/sign_ins/records.h"

#include <fmt/format.h>

namespace velto::sign_ins {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// The text under `key`; none, with the reason in `why`, when it is missing or no text.
std::optional<std::string> text_member(const json& object, const char* key, std::string& why) {
  auto found = object.find(key);
  if (found == object.end()) {
    why = fmt::format("missing field `{}`", key);
    return std::nullopt;
  }
  if (!found->is_string()) {
    why = fmt::format("`{}` is not a string", key);
    return std::nullopt;
  }
  return found->get<std::string>();
}

host::base::Result<SignIn, std::string> sign_in_from_json(const json& value) {
  if (!value.is_object()) return std::string{"a sign-in is not an object"};
  SignIn record;
  // A provider that does not parse is no error by itself: its reason is dropped and the typed form
  // gets its turn. {"provider": {}, "username": "ann"} therefore reads as the typed sign-in of
  // "ann".
  if (auto provider = value.find("provider"); provider != value.end() && provider_from_json(*provider)) {
    record.made = provider_from_json(*provider).value();
  } else if (std::string why; auto username = text_member(value, "username", why)) {
    record.made = TypedSignIn{std::move(*username)};
  } else {
    return std::string{"data did not match any variant of untagged enum Made"};
  }
  // A null expiry counts as a missing one: the token does not run out.
  if (auto expires = value.find("expiresAt"); expires != value.end() && !expires->is_null()) {
    if (!expires->is_number_integer()) return std::string{"`expiresAt` is not an integer"};
    // The parser keeps integers without a minus sign as unsigned, up to 2^64 - 1. Without this
    // check 9223372036854775808 would turn negative in the conversion below; negative numbers are
    // stored as signed and need no check.
    if (expires->is_number_unsigned() && expires->get<uint64_t>() > uint64_t(INT64_MAX))
      return std::string{"`expiresAt` is out of range"};
    record.expires_at = expires->get<int64_t>();
  }
  return record;
}

}  // namespace

const std::string& SignIn::username() const {
  if (const Provider* made_by = provider()) return made_by->username;
  // Reached when the record holds no provider, so the typed alternative is the one present and
  // `std::get` does not throw.
  return std::get<TypedSignIn>(made).username;
}

host::base::Result<Provider, std::string> provider_from_json(const json& value) {
  if (!value.is_object()) return std::string{"a provider is not an object"};
  Provider provider;
  // Shared by the lookups below; `text_member` writes it on failure, and each failure returns at
  // once, so it holds the reason of the first bad field.
  std::string why;
  auto authorize_url = text_member(value, "authorizeUrl", why);
  if (!authorize_url) return why;
  auto token_url = text_member(value, "tokenUrl", why);
  if (!token_url) return why;
  auto client_id = text_member(value, "clientId", why);
  if (!client_id) return why;
  provider.authorize_url = std::move(*authorize_url);
  provider.token_url = std::move(*token_url);
  provider.client_id = std::move(*client_id);
  // Optional, with null the same as missing. An empty string is kept as a secret that is present,
  // and is written out again as such.
  if (auto secret = value.find("clientSecret"); secret != value.end() && !secret->is_null()) {
    if (!secret->is_string()) return std::string{"`clientSecret` is not a string"};
    provider.client_secret = secret->get<std::string>();
  }
  auto scopes = value.find("scopes");
  if (scopes == value.end()) return std::string{"missing field `scopes`"};
  if (!scopes->is_array()) return std::string{"`scopes` is not a sequence"};
  // An empty list passes; a single entry that is no string fails the whole provider.
  for (const json& scope : *scopes) {
    if (!scope.is_string()) return std::string{"a scope is not a string"};
    provider.scopes.push_back(scope.get<std::string>());
  }
  auto username = text_member(value, "username", why);
  if (!username) return why;
  provider.username = std::move(*username);
  return provider;
}

std::string sign_ins_file_text(const SignInRecords& records) {
  // The map yields its keys sorted and the ordered object keeps members as inserted, so equal
  // records always give the same text.
  ordered_json file = ordered_json::object();
  for (const auto& [key, record] : records) {
    ordered_json entry = ordered_json::object();
    if (const Provider* provider = record.provider()) {
      ordered_json made = ordered_json::object();
      made["authorizeUrl"] = provider->authorize_url;
      made["tokenUrl"] = provider->token_url;
      made["clientId"] = provider->client_id;
      if (provider->client_secret) made["clientSecret"] = *provider->client_secret;
      made["scopes"] = provider->scopes;
      made["username"] = provider->username;
      entry["provider"] = std::move(made);
    } else {
      entry["username"] = record.username();
    }
    if (record.expires_at) entry["expiresAt"] = *record.expires_at;
    file[key] = std::move(entry);
  }
  // The texts come from the web interface and git and may hold bytes that are not UTF-8; those are written
  // replaced rather than failing the whole file.
  return file.dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

host::base::Result<SignInRecords, std::string> read_sign_ins_file(std::string_view text) {
  json file;
  // The parser reports bad syntax by throwing, an empty text included; callers expect a result
  // instead, so the exception ends here.
  try {
    file = json::parse(text);
  } catch (const json::exception& error) {
    return std::string{error.what()};
  }
  if (!file.is_object()) return std::string{"the file holds no object"};
  SignInRecords records;
  for (const auto& [key, value] : file.items()) {
    SignIn record = VELTO_TRY(sign_in_from_json(value));
    records.emplace(key, std::move(record));
  }
  return records;
}

}  // namespace velto::sign_ins
