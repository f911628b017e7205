// The records of the sign-ins: the provider that a sign-in was made through (as the web interface describes
// it), the stored record of one sign-in, and the file "sign-ins.json" that keeps the records (never a
// token) from one run to the next.
//
// Pure data and text; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "host/base/result.h"

namespace velto::sign_ins {

// A git hosting service's OAuth application, as the web interface hands it over with a sign-in.
struct Provider {
  std::string authorize_url;
  std::string token_url;
  std::string client_id;
  std::optional<std::string> client_secret;
  std::vector<std::string> scopes;
  std::string username;  // the user name that git gets together with the token
  bool operator==(const Provider&) const = default;
};

// A sign-in that the user typed into a window (and git confirmed).
struct TypedSignIn {
  std::string username;
  bool operator==(const TypedSignIn&) const = default;
};

// How a sign-in was made: through a provider, or typed.
using Made = std::variant<Provider, TypedSignIn>;

struct SignIn {
  Made made;
  std::optional<int64_t> expires_at;  // seconds since the Unix epoch; none when the token does not run out
  bool operator==(const SignIn&) const = default;

  const Provider* provider() const { return std::get_if<Provider>(&made); }
  // The user name that git gets: the provider's for a provider sign-in, the typed one otherwise.
  const std::string& username() const;
};

using SignInRecords = std::map<std::string, SignIn>;

// A provider from the JSON object of the web interface (or of the file); the reason when it is none.
host::base::Result<Provider, std::string> provider_from_json(const nlohmann::json& value);

// The content of "sign-ins.json": members in key order, two spaces of indentation.
std::string sign_ins_file_text(const SignInRecords& records);

// Reads the file's text; an error when it is not one object of records (one record that is neither form
// makes the whole file unreadable).
host::base::Result<SignInRecords, std::string> read_sign_ins_file(std::string_view text);

}  // namespace velto::sign_ins
